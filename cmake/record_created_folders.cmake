# Run by `cmake --install` before it installs anything: notes in
# RECORD each folder that the install is about to create, so that the
# uninstall target removes those and no others. INSTALL_FOLDERS lists the
# folders it installs into, relative to the prefix or absolute. An install
# again over the last one creates nothing, so the record keeps what it held.
set(created)
if(EXISTS "${RECORD}")
  file(STRINGS "${RECORD}" created)
endif()
foreach(folder IN LISTS INSTALL_FOLDERS)
  if(NOT IS_ABSOLUTE "${folder}")
    set(folder "${CMAKE_INSTALL_PREFIX}/${folder}")
  endif()
  set(folder "$ENV{DESTDIR}${folder}")
  while(NOT EXISTS "${folder}")
    list(APPEND created "${folder}")
    cmake_path(GET folder PARENT_PATH folder)
  endwhile()
endforeach()
list(REMOVE_DUPLICATES created)
list(JOIN created "\n" created)
file(WRITE "${RECORD}" "${created}\n")
