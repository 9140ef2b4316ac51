# Removes what `cmake --install` wrote: the files its install_manifest.txt
# lists, then those of their folders that are this project's own (OWN_FOLDERS,
# relative to whatever prefix it installed to) once they are empty. Folders
# others share, like lib/pkgconfig, stay. Run with
# -DMANIFEST=<build>/install_manifest.txt -DOWN_FOLDERS=<list> -P this file, as
# the build's uninstall target does.
if(NOT EXISTS "${MANIFEST}")
  message(FATAL_ERROR "uninstall: there is no ${MANIFEST}, so nothing is recorded as installed "
                      "from this build folder")
endif()
file(STRINGS "${MANIFEST}" installed)
set(folders)
foreach(file IN LISTS installed)
  if(EXISTS "${file}" OR IS_SYMLINK "${file}")
    message(STATUS "Removing ${file}")
    file(REMOVE "${file}")
  endif()
  cmake_path(GET file PARENT_PATH folder)
  list(APPEND folders "${folder}")
endforeach()
list(REMOVE_DUPLICATES folders)

foreach(folder IN LISTS folders)
  file(GLOB left "${folder}/*")
  foreach(own IN LISTS OWN_FOLDERS)
    string(LENGTH "${folder}" folder_length)
    string(FIND "${folder}" "/${own}" at REVERSE)
    string(LENGTH "/${own}" own_length)
    math(EXPR end "${at} + ${own_length}")
    if(at GREATER_EQUAL 0 AND end EQUAL folder_length AND IS_DIRECTORY "${folder}" AND NOT left)
      message(STATUS "Removing ${folder}/")
      file(REMOVE_RECURSE "${folder}")
    endif()
  endforeach()
endforeach()
file(REMOVE "${MANIFEST}")
