# Run by CPack on the files it is about to pack (CPACK_PRE_BUILD_SCRIPTS):
# every file and directory gets the commit's time and a fixed mode, so that
# two builds of one commit pack the same bytes whenever and wherever they
# ran and whatever the builder's umask. CPack itself then writes the
# archives' own times from SOURCE_DATE_EPOCH.
if(NOT CPACK_KOB_TIC_SOURCE_DATE_EPOCH)
  message(WARNING "No SOURCE_DATE_EPOCH and no git commit: the package gets today's times")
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
