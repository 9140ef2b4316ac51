# Removes what `cmake --install` wrote: the files that its install_manifest.txt
# lists, then the folders that cmake/record_created_folders.cmake saw it create,
# each once it is empty. Run with -DMANIFEST=<build>/install_manifest.txt
# -DFOLDERS=<build>/install_folders.txt -P this file, as the build's uninstall
# target does.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: there is no ${MANIFEST}, so nothing is recorded as installed "
                      "from this build folder")
endif()
file(STRINGS "${MANIFEST}" installed)
foreach(file IN LISTS installed)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
endforeach()

set(created)
if(EXISTS "${FOLDERS}")
  file(STRINGS "${FOLDERS}" created)
endif()
# A folder sorts after the folders that hold it: backwards, each is empty by its turn.
list(SORT created)
list(REVERSE created)
foreach(folder IN LISTS created)
  # rmdir removes only an empty folder: one that got other files since stays.
  execute_process(COMMAND rmdir -- "${folder}" RESULT_VARIABLE status ERROR_QUIET)
  if(status EQUAL 0)
    message(STATUS "Removing ${folder}/")
  elseif(IS_DIRECTORY "${folder}")
    message(STATUS "Keeping ${folder}/, which holds what it did not install")
  endif()
endforeach()
file(REMOVE "${MANIFEST}" "${FOLDERS}")
