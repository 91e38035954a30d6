# What `cmake --install` puts where, and the packages CPack makes of it:
# a .zip for Windows, a .deb for Linux (built with prefix /usr).
set(KOB_TIC_PACKAGE kob-tic)

if(WIN32)
  install(TARGETS KOB_tic RUNTIME DESTINATION .)
  install(FILES packaging/KOB_tic.ini.windows DESTINATION . RENAME KOB_tic.ini)
  # README as a Windows text file.
  file(READ README.md readme)
  string(REPLACE "\n" "\r\n" readme "${readme}")
  file(WRITE ${CMAKE_BINARY_DIR}/README.txt "${readme}")
  install(FILES ${CMAKE_BINARY_DIR}/README.txt
                packaging/windows/schedule.cmd.example DESTINATION .)

  set(CPACK_GENERATOR ZIP)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(CPACK_SYSTEM_NAME win64)
  else()
    set(CPACK_SYSTEM_NAME win32)
  endif()
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGE_FILE_NAME KOB_tic-${PROJECT_VERSION}-${CPACK_SYSTEM_NAME})
else()
  set(docdir ${CMAKE_INSTALL_DATAROOTDIR}/doc/${KOB_TIC_PACKAGE})

  configure_file(docs/KOB_tic.1.in KOB_tic.1 @ONLY)
  configure_file(packaging/debian/changelog.in changelog @ONLY)
  foreach(page KOB_tic.1 changelog)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND gzip -9n -c ${page} > ${page}.gz
      DEPENDS ${CMAKE_BINARY_DIR}/${page})
  endforeach()
  add_custom_target(compressed_docs ALL DEPENDS KOB_tic.1.gz changelog.gz)

  install(TARGETS KOB_tic RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/KOB_tic.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/KOB_tic.ini.linux DESTINATION ${KOB_TIC_CONFIG_DIR} RENAME KOB_tic.ini)
  install(FILES README.md packaging/debian/copyright DESTINATION ${docdir})
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${docdir} RENAME changelog.gz)
  install(FILES packaging/systemd/kob-tic.path packaging/systemd/kob-tic.service
                packaging/cron.example DESTINATION ${docdir}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME ${KOB_TIC_PACKAGE})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The profile is the sysop's: an upgrade keeps it.
  file(WRITE ${CMAKE_BINARY_DIR}/conffiles "${KOB_TIC_CONFIG_DIR}/KOB_tic.ini\n")
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/conffiles)
  set(CPACK_STRIP_FILES ON)
endif()

set(CPACK_PACKAGE_NAME KOB_tic)
set(CPACK_PACKAGE_VENDOR "The KOB_tic developers")
set(CPACK_PACKAGE_CONTACT "KOB_tic developers <kob-tic@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "files away the data files of FidoNet file echoes")
set(CPACK_PACKAGE_DESCRIPTION
    "KOB_tic reads the tickets that a mail transfer program leaves in the
inbound directory and moves each announced file into the directory of its
file area, replacing an older copy. Tickets whose file is missing are set
aside as .bad. It runs unattended from cron or a systemd path unit.")
include(CPack)
