# Read by cpack before it packs (CPACK_PROJECT_CONFIG_FILE). Without these
# tools CPackDeb either stops with a message that names no package to install
# (file) or packs the game without a Depends field (dpkg-shlibdeps).
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
cmake_policy(PUSH)
# A tool counts only if it can be run.
cmake_policy(SET CMP0109 NEW)
foreach(tool_and_package "dpkg-shlibdeps;dpkg-dev" "file;file")
  list(GET tool_and_package 0 tool)
  list(GET tool_and_package 1 package)
  unset(tool_path)
  find_program(tool_path ${tool} NO_CACHE)
  if(NOT tool_path)
    message(FATAL_ERROR "cpack: ${tool} is missing, and the packages need it to find their dependencies; "
                        "install it (apt-get install ${package}) and run cpack again")
  endif()
endforeach()
cmake_policy(POP)
if(NOT CPACK_HARDENED)
  message(FATAL_ERROR "cpack: this build folder was not first configured with Debian's build flags, so "
                      "its programs lack hardening; with dpkg-dev installed, delete the folder and "
                      "build it again with the release preset (it sets USE_DPKG_BUILDFLAGS=ON)")
endif()
