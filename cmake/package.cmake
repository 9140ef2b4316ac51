# Packs the two install components as Debian packages from one cpack run:
# duplicate-game (the game, section games) and libstack-dev (the stack for C
# and C++ programs, section libdevel). lintian is the judge of both.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_CONTACT "duplicate_game maintainers <maintainers@users.noreply.c-seed-2b421e0c.example>")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL game dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Each package's description below starts with its own synopsis line; CPackDeb
# would put this one, the project's, above both.
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEBIAN_PACKAGE_SOURCE duplicate-game)

set(CPACK_DEBIAN_GAME_PACKAGE_NAME duplicate-game)
set(CPACK_DEBIAN_GAME_PACKAGE_SECTION games)
set(CPACK_DEBIAN_GAME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_GAME_DESCRIPTION
    "timed duplicate-number console game
duplicate_game shows from 3 to 1000 numbers on one line, exactly one of them
twice, and times how long the player takes to name that one. The faster, and
the more numbers, the more points. Its dialogue is in German.

The 10 best games are kept in highscores.txt in the current folder, saved
atomically under a lock, so crashes and games ending together lose nothing.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libstack-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_MULTIARCH same)
set(CPACK_DEBIAN_DEV_DESCRIPTION
    "last-in-first-out stack of untyped pointers for C and C++
A singly linked list behind a C header, stack.h, of four functions: push,
top, pop and clearStack. The stack holds pointers and never owns what they
point to.

This package has the header, the static library libstack.a, a CMake package
(find_package(stack)) and a pkg-config file (stack).")

# CPackDeb packs without a Depends field when dpkg-shlibdeps is missing, and a
# build configured without Debian's flags would go out unhardened; this file,
# read by cpack before it packs, stops both.
set(CPACK_HARDENED TRUE)
foreach(flags C CXX EXE_LINKER)
  string(FIND " ${CMAKE_${flags}_FLAGS} " " ${dpkg_buildflags_${flags}} " at)
  if(NOT DEFINED dpkg_buildflags_${flags} OR at EQUAL -1)
    set(CPACK_HARDENED FALSE)
  endif()
endforeach()
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_SOURCE_DIR}/cmake/cpack_checks.cmake")

include(CPack)
