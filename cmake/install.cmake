# Installs two components: the game with its man page ("game"), and the stack
# as a library that C and C++ projects find with find_package(stack) or
# pkg-config ("dev"). Each carries the license and the changelog. debian/
# packs each as a .deb from this install.
include(CMakePackageConfigHelpers)

# Debian keeps games apart from other programs: /usr/games, /usr/local/games.
set(INSTALL_GAMESDIR games CACHE PATH "Games (games)")
set(stack_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/stack")
set(game_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/duplicate-game")
set(dev_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/libstack-dev")

# Before anything else is installed: which folders the install creates.
set(install_folders
    "${INSTALL_GAMESDIR}" "${CMAKE_INSTALL_MANDIR}/man6" "${CMAKE_INSTALL_MANDIR}/man3"
    "${CMAKE_INSTALL_INCLUDEDIR}/stack" "${stack_config_dir}"
    "${CMAKE_INSTALL_LIBDIR}/pkgconfig" "${game_doc_dir}" "${dev_doc_dir}")
# For each component, so that an install of one alone records them too.
foreach(component game dev)
  install(CODE "set(INSTALL_FOLDERS [[${install_folders}]])
set(RECORD [[${PROJECT_BINARY_DIR}/install_folders.txt]])" COMPONENT ${component})
  install(SCRIPT cmake/record_created_folders.cmake COMPONENT ${component})
endforeach()

# debian/changelog is the one changelog: its newest entry is the version the
# packages say they are, and its date the man page's.
file(STRINGS debian/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^duplicate-game \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "debian/changelog: its first entry is not for version ${PROJECT_VERSION}, "
                      "the project's: add one")
endif()
file(STRINGS debian/changelog changelog_trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT changelog_trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ")
  message(FATAL_ERROR "debian/changelog: the first entry's ' -- ' line has no date like 'Thu, 24 Dec 2026'")
endif()
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months "${CMAKE_MATCH_2}" month)
if(month EQUAL -1)
  message(FATAL_ERROR "debian/changelog: '${CMAKE_MATCH_2}' in the first entry's date is no month")
endif()
math(EXPR month "${month} + 1" OUTPUT_FORMAT DECIMAL)
string(LENGTH "${CMAKE_MATCH_1}" day_digits)
set(day "${CMAKE_MATCH_1}")
if(day_digits EQUAL 1)
  set(day "0${day}")
endif()
if(month LESS 10)
  set(month "0${month}")
endif()
set(CHANGELOG_DATE "${CMAKE_MATCH_3}-${month}-${day}")
configure_file(docs/duplicate_game.6.in "${PROJECT_BINARY_DIR}/docs/duplicate_game.6" @ONLY)
configure_file(docs/stack.3.in "${PROJECT_BINARY_DIR}/docs/stack.3" @ONLY)

# Debian's man pages and changelogs are compressed at most, without a name or a
# time stamp, so that every build and architecture gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed_docs)
foreach(doc "${PROJECT_BINARY_DIR}/docs/duplicate_game.6" "${PROJECT_BINARY_DIR}/docs/stack.3"
            "${PROJECT_SOURCE_DIR}/debian/changelog")
  cmake_path(GET doc FILENAME name)
  set(copy "${PROJECT_BINARY_DIR}/docs/${name}")
  set(copy_step)
  if(NOT doc STREQUAL copy)
    set(copy_step COMMAND "${CMAKE_COMMAND}" -E copy "${doc}" "${copy}")
  endif()
  add_custom_command(
    OUTPUT "${copy}.gz"
    ${copy_step}
    COMMAND "${GZIP}" -9nkf "${copy}"
    DEPENDS "${doc}"
    VERBATIM)
  list(APPEND compressed_docs "${copy}.gz")
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})

# debian/copyright is LICENSE in Debian's machine-readable format, where the
# MIT license is called Expat; the two must not drift apart.
file(READ LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the license text")
endif()
set(license_copyright "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text "${license_text}")
file(READ debian/copyright copyright)
if(NOT copyright STREQUAL "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: ${PROJECT_NAME}

Files: *
Copyright: ${license_copyright}
License: Expat
 ${license_text}
")
  message(FATAL_ERROR "debian/copyright: not LICENSE's copyright line and text as the Expat license of "
                      "all files; write it anew from LICENSE")
endif()

foreach(component game dev)
  install(FILES debian/copyright "${PROJECT_BINARY_DIR}/docs/changelog.gz" DESTINATION "${${component}_doc_dir}"
          COMPONENT ${component})
endforeach()

install(TARGETS duplicate_game RUNTIME DESTINATION "${INSTALL_GAMESDIR}" COMPONENT game)
install(FILES "${PROJECT_BINARY_DIR}/docs/duplicate_game.6.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6"
        COMPONENT game)

install(FILES "${PROJECT_BINARY_DIR}/docs/stack.3.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man3" COMPONENT dev)

# stack.h gets a folder of its own: its name is too common for include/.
install(
  TARGETS stack
  EXPORT stackTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT dev
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/stack" COMPONENT dev)
install(
  EXPORT stackTargets
  NAMESPACE stack::
  DESTINATION "${stack_config_dir}"
  COMPONENT dev)
configure_package_config_file(cmake/stackConfig.cmake.in "${PROJECT_BINARY_DIR}/stackConfig.cmake"
                              INSTALL_DESTINATION "${stack_config_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/stackConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/stackConfig.cmake" "${PROJECT_BINARY_DIR}/stackConfigVersion.cmake"
        DESTINATION "${stack_config_dir}" COMPONENT dev)
# Written when installed, with the prefix installed to: Debian's packages and
# pkg-config's own drop of system folders expect prefix=/usr, not a path
# relative to the .pc file.
install(CODE "set(CMAKE_INSTALL_LIBDIR [[${CMAKE_INSTALL_LIBDIR}]])
set(CMAKE_INSTALL_INCLUDEDIR [[${CMAKE_INSTALL_INCLUDEDIR}]])
set(PROJECT_VERSION [[${PROJECT_VERSION}]])
configure_file([[${PROJECT_SOURCE_DIR}/cmake/stack.pc.in]] [[${PROJECT_BINARY_DIR}/stack.pc]] @ONLY)"
        COMPONENT dev)
install(FILES "${PROJECT_BINARY_DIR}/stack.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)

# `cmake --install --strip` calls a bare strip, which leaves the
# compiler's .comment and .note sections, and an archive's debug information
# and LTO code; finish the job as Debian's dh_strip does.
function(install_debian_strip target destination component)
  install(
    CODE "if(CMAKE_INSTALL_DO_STRIP)
  set(file \"${destination}/$<TARGET_FILE_NAME:${target}>\")
  if(NOT IS_ABSOLUTE \"\${file}\")
    set(file \"\${CMAKE_INSTALL_PREFIX}/\${file}\")
  endif()
  execute_process(COMMAND \"${CMAKE_STRIP}\" ${ARGN} --remove-section=.comment --remove-section=.note
                          \"\$ENV{DESTDIR}\${file}\" COMMAND_ERROR_IS_FATAL ANY)
endif()"
    COMPONENT ${component})
endfunction()
install_debian_strip(duplicate_game "${INSTALL_GAMESDIR}" game)
install_debian_strip(stack "${CMAKE_INSTALL_LIBDIR}" dev --strip-debug --enable-deterministic-archives
                     --remove-section=.gnu.lto_* --remove-section=.gnu.debuglto_*)

# Undoes `cmake --install` from this build folder, wherever it installed to,
# whole or a component at a time (each writes a manifest of its own).
add_custom_target(
  uninstall
  COMMAND "${CMAKE_COMMAND}" "-DBUILD_FOLDER=${PROJECT_BINARY_DIR}"
          "-DFOLDERS=${PROJECT_BINARY_DIR}/install_folders.txt" -P "${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake"
  VERBATIM)
