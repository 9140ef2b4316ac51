# Removes what `cmake --install` wrote: the files that its manifests list
# (install_manifest.txt for a whole install, install_manifest_<component>.txt
# for one component), then the folders that cmake/record_created_folders.cmake
# saw it create, each once it is empty. Run with -DBUILD_FOLDER=<build>
# -DFOLDERS=<build>/install_folders.txt -P this file, as the build's uninstall
# target does.
file(GLOB manifests "${BUILD_FOLDER}/install_manifest.txt" "${BUILD_FOLDER}/install_manifest_*.txt")
if(NOT manifests)
  message(FATAL_ERROR "uninstall: there is no install_manifest.txt nor install_manifest_*.txt in "
                      "${BUILD_FOLDER}, so nothing is recorded as installed from this build folder")
endif()
set(installed)
foreach(manifest IN LISTS manifests)
  file(STRINGS "${manifest}" listed)
  list(APPEND installed ${listed})
endforeach()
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
file(REMOVE ${manifests} "${FOLDERS}")
