# Seeds a build's first configure with the flags Debian builds its own
# packages with, hardening included (PIE, RELRO with BIND_NOW, FORTIFY_SOURCE,
# stack protector), so a .deb packed from this tree is built as Debian's are.
# Included before project(): the *_FLAGS_INIT values only count there. CMake
# has no CPPFLAGS, so those go in front of the C and C++ flags, as debhelper
# does it.
find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags: not found (Debian: dpkg-dev), so Debian's hardening flags are not used; "
                 "cpack refuses to pack such a build")
  return()
endif()

# debian/rules files ask for all hardening the same way; a caller's own choice wins.
if(DEFINED ENV{DEB_BUILD_MAINT_OPTIONS})
  set(dpkg_buildflags_options "$ENV{DEB_BUILD_MAINT_OPTIONS}")
else()
  set(dpkg_buildflags_options hardening=+all)
endif()

foreach(flags CPPFLAGS CFLAGS CXXFLAGS LDFLAGS)
  # From the source folder: -ffile-prefix-map maps the folder it is run in.
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env "DEB_BUILD_MAINT_OPTIONS=${dpkg_buildflags_options}"
            "${DPKG_BUILDFLAGS}" --get ${flags}
    WORKING_DIRECTORY "${CMAKE_CURRENT_SOURCE_DIR}"
    OUTPUT_VARIABLE dpkg_${flags}
    OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
endforeach()

# What the build must be configured with; checked again after project(),
# because a build configured before keeps the flags it was first given.
set(dpkg_buildflags_C "${dpkg_CPPFLAGS} ${dpkg_CFLAGS}")
set(dpkg_buildflags_CXX "${dpkg_CPPFLAGS} ${dpkg_CXXFLAGS}")
set(dpkg_buildflags_EXE_LINKER "${dpkg_LDFLAGS}")
set(CMAKE_C_FLAGS_INIT "${dpkg_buildflags_C}")
set(CMAKE_CXX_FLAGS_INIT "${dpkg_buildflags_CXX}")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "${dpkg_LDFLAGS}")
endforeach()
