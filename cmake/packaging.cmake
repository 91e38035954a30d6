# What `cmake --install` puts where, and the packages CPack makes of it:
# a .zip for Windows, a .deb for Linux (built with prefix /usr).
set(KOB_TIC_PACKAGE kob-tic)

if(WIN32)
  install(TARGETS KOB_tic KOB_tic-check KOB_tic-trace RUNTIME DESTINATION .)
  # Text for Windows users, with the line ends Notepad and cmd.exe expect.
  # windows_text(NAME SOURCE): SOURCE, read at configure time, as NAME.
  function(windows_text name source)
    file(READ ${source} content)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${source})
    string(REPLACE "\n" "\r\n" content "${content}")
    file(WRITE ${CMAKE_BINARY_DIR}/${name} "${content}")
    install(FILES ${CMAKE_BINARY_DIR}/${name} DESTINATION .)
  endfunction()
  configure_file(packaging/windows/README.txt README.txt.lf @ONLY)
  windows_text(README.txt ${CMAKE_BINARY_DIR}/README.txt.lf)
  windows_text(KOB_tic.ini ${CMAKE_SOURCE_DIR}/packaging/KOB_tic.ini.windows)
  windows_text(LICENSE.txt ${CMAKE_SOURCE_DIR}/LICENSE)
  windows_text(KOB_tic-run.cmd.example ${CMAKE_SOURCE_DIR}/packaging/windows/KOB_tic-run.cmd.example)
  windows_text(schedule.cmd.example ${CMAKE_SOURCE_DIR}/packaging/windows/schedule.cmd.example)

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

  # The manual and the examples name the program and the documentation
  # where this prefix installs them.
  set(KOB_TIC_BIN ${CMAKE_INSTALL_FULL_BINDIR}/KOB_tic)
  set(KOB_TIC_DOC_DIR ${CMAKE_INSTALL_FULL_DATAROOTDIR}/doc/${KOB_TIC_PACKAGE})
  set(KOB_TIC_CHECK_BIN ${CMAKE_INSTALL_FULL_BINDIR}/KOB_tic-check)
  configure_file(docs/KOB_tic.1.in KOB_tic.1 @ONLY)
  configure_file(docs/KOB_tic-check.1.in KOB_tic-check.1 @ONLY)
  configure_file(packaging/binkd.cfg.example.in examples/binkd.cfg.example @ONLY)
  configure_file(packaging/cron.example.in examples/cron.example @ONLY)
  configure_file(packaging/systemd/kob-tic.service.in examples/kob-tic.service @ONLY)
  configure_file(packaging/systemd/kob-tic.timer.in examples/kob-tic.timer @ONLY)
  # The entry's date: the time of the commit built (SOURCE_DATE_EPOCH).
  string(TIMESTAMP KOB_TIC_RELEASE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/debian/changelog.in changelog @ONLY)
  foreach(page KOB_tic.1 KOB_tic-check.1 changelog)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND gzip -9n -c ${page} > ${page}.gz
      DEPENDS ${CMAKE_BINARY_DIR}/${page})
  endforeach()
  add_custom_target(compressed_docs ALL
    DEPENDS KOB_tic.1.gz KOB_tic-check.1.gz changelog.gz)

  install(TARGETS KOB_tic KOB_tic-check RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(TARGETS KOB_tic-trace RUNTIME DESTINATION ${KOB_TIC_TRACE_DIR})
  install(FILES ${CMAKE_BINARY_DIR}/KOB_tic.1.gz ${CMAKE_BINARY_DIR}/KOB_tic-check.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES packaging/logrotate/kob-tic
          DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d)
  install(FILES packaging/KOB_tic.ini.linux DESTINATION ${KOB_TIC_CONFIG_DIR} RENAME KOB_tic.ini)
  install(FILES README.md LICENSE packaging/debian/copyright DESTINATION ${docdir})
  # The pages the README links to, so that its links hold where it is installed.
  install(FILES docs/running.md docs/checking.md docs/installing.md
                docs/reliability.md docs/service.md docs/hardening.md docs/building.md
                docs/layout.md docs/performance.md docs/testing.md
          DESTINATION ${docdir}/docs)
  install(FILES ${CMAKE_BINARY_DIR}/changelog.gz DESTINATION ${docdir} RENAME changelog.gz)
  install(FILES ${CMAKE_BINARY_DIR}/examples/kob-tic.timer
                ${CMAKE_BINARY_DIR}/examples/kob-tic.service
                ${CMAKE_BINARY_DIR}/examples/cron.example
                ${CMAKE_BINARY_DIR}/examples/binkd.cfg.example
          DESTINATION ${docdir}/examples)

  set(CPACK_GENERATOR DEB)
  set(CPACK_DEBIAN_PACKAGE_NAME ${KOB_TIC_PACKAGE})
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SECTION net)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  if(KOB_TIC_CROSS_DEB_ARCH)
    # Cross-built for another architecture, which dpkg-shlibdeps does not
    # know here: the program needs the C library only (the C++ runtime is
    # linked in).
    set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${KOB_TIC_CROSS_DEB_ARCH})
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.36)")
  else()
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  endif()
  set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
  # The profile and the logrotate file are the sysop's: an upgrade keeps
  # them.
  file(WRITE ${CMAKE_BINARY_DIR}/conffiles "${KOB_TIC_CONFIG_DIR}/KOB_tic.ini
${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d/kob-tic\n")
  # The file-echo directory the profile names, made for binkd's user.
  # And when binkd, which makes user ftn, comes after (triggers).
  set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/conffiles
      ${CMAKE_SOURCE_DIR}/packaging/debian/postinst
      ${CMAKE_SOURCE_DIR}/packaging/debian/postrm
      ${CMAKE_SOURCE_DIR}/packaging/debian/triggers)
  # The mailer the examples and the packaged profile are written for.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS binkd)
  set(CPACK_STRIP_FILES ON)
endif()

# The same bytes from every build of a commit (packaging/reproducible.cmake).
set(CPACK_KOB_TIC_SOURCE_DATE_EPOCH "${KOB_TIC_SOURCE_DATE_EPOCH}")
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/reproducible.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/packaging/reproducible.cmake)

set(CPACK_PACKAGE_NAME KOB_tic)
set(CPACK_PACKAGE_VENDOR "The KOB_tic developers")
set(CPACK_PACKAGE_CONTACT "KOB_tic developers <kob-tic@example.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "files away the data files of FidoNet file echoes")
set(CPACK_PACKAGE_DESCRIPTION
    "KOB_tic reads the tickets that a mail transfer program leaves in the
inbound directory and moves each announced file into the directory of its
file area, replacing an older copy. Tickets whose file is missing are set
aside as .bad. It runs unattended from binkd, cron or a systemd timer.
KOB_tic-check says what a run would do with each ticket and what in the
setup needs the sysop.")
include(CPack)
