# Run by CPack twice, so that two builds of one commit give the same bytes
# whenever, wherever and by whom they ran. Before packing
# (CPACK_PRE_BUILD_SCRIPTS): every file and directory to be packed gets the
# commit's time and a fixed mode, whatever the builder's umask. After
# (CPACK_POST_BUILD_SCRIPTS): packaging/normalize.py puts the .zip in name
# order without owners and fixes the .deb's ar headers.
if(NOT CPACK_KOB_TIC_SOURCE_DATE_EPOCH)
  message(WARNING "No SOURCE_DATE_EPOCH and no git commit: the package gets today's times")
  return()
endif()
if(DEFINED CPACK_PACKAGE_FILES)
  execute_process(COMMAND python3 ${CMAKE_CURRENT_LIST_DIR}/normalize.py
                          ${CPACK_KOB_TIC_SOURCE_DATE_EPOCH} ${CPACK_PACKAGE_FILES}
                  RESULT_VARIABLE failed)
  if(failed)
    message(FATAL_ERROR "packaging/normalize.py failed on ${CPACK_PACKAGE_FILES}")
  endif()
  return()
endif()
set(ENV{SOURCE_DATE_EPOCH} ${CPACK_KOB_TIC_SOURCE_DATE_EPOCH})
file(GLOB_RECURSE entries LIST_DIRECTORIES true "${CPACK_TEMPORARY_DIRECTORY}/*")
foreach(entry IN LISTS entries)
  if(IS_SYMLINK "${entry}")
    continue()
  elseif(IS_DIRECTORY "${entry}")
    file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
         GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  else()
    # Programs stay executable; everything else is plain 0644.
    execute_process(COMMAND test -x "${entry}" RESULT_VARIABLE not_executable)
    if(not_executable)
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    else()
      file(CHMOD "${entry}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
           GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endif()
endforeach()
execute_process(COMMAND touch -h -d "@${CPACK_KOB_TIC_SOURCE_DATE_EPOCH}" ${entries}
                         "${CPACK_TEMPORARY_DIRECTORY}"
                RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "could not set the packed files' times")
endif()
