# The layers include one way: main and check/ above run/ above ticket/ above
# platform/. A file may include its own layer and those below it, never one
# above; the two sides of platform/ never include each other; and no file
# outside platform/ includes an OS header or asks which OS it is built for.
set(above_run check)
set(above_ticket run check)
set(above_platform run ticket check)
set(above_platform/posix platform/win32)
set(above_platform/win32 platform/posix)
# Headers of an operating system rather than of the language.
set(os_header_pattern
    "^#include <(windows|winbase|winnt|winsock2|ws2tcpip|shlobj|io|direct|process|unistd|fcntl|dirent|signal|pthread|poll|pwd|grp|spawn|termios|dlfcn|syslog|sys/[^>]*|linux/[^>]*)\\.h>")
set(os_macro_pattern "^#[ \t]*(if|ifdef|ifndef|elif).*(_WIN32|_WIN64|__MINGW|_MSC_VER|__linux__|__unix__|__APPLE__|_POSIX_)")

function(report source text)
  file(RELATIVE_PATH name "${SOURCE_DIR}" "${source}")
  message(SEND_ERROR "${name} ${text}")
endfunction()

foreach(layer run ticket platform platform/posix platform/win32)
  file(GLOB_RECURSE sources "${SOURCE_DIR}/${layer}/*.h" "${SOURCE_DIR}/${layer}/*.cpp")
  foreach(source IN LISTS sources)
    file(STRINGS "${source}" includes REGEX "^#include \"")
    foreach(line IN LISTS includes)
      foreach(upper IN LISTS above_${layer})
        if(line MATCHES "^#include \"${upper}/")
          string(REGEX REPLACE "^#include \"([^\"]*)\".*" "\\1" included "${line}")
          report("${source}" "includes ${included}, a layer above it or beside it")
        endif()
      endforeach()
    endforeach()
  endforeach()
endforeach()

file(GLOB_RECURSE program_sources
     "${SOURCE_DIR}/run/*.h" "${SOURCE_DIR}/run/*.cpp"
     "${SOURCE_DIR}/ticket/*.h" "${SOURCE_DIR}/ticket/*.cpp"
     "${SOURCE_DIR}/check/*.h" "${SOURCE_DIR}/check/*.cpp")
list(APPEND program_sources "${SOURCE_DIR}/main.cpp")
foreach(source IN LISTS program_sources)
  file(STRINGS "${source}" lines REGEX "^#")
  foreach(line IN LISTS lines)
    if(line MATCHES "${os_header_pattern}")
      report("${source}" "includes an OS header (${line}): it belongs in platform/")
    elseif(line MATCHES "${os_macro_pattern}")
      report("${source}" "asks which OS it is built for (${line}): that belongs in platform/")
    endif()
  endforeach()
endforeach()
