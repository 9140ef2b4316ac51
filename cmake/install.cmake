# Installs two components: the game with its man page ("game"), and the stack
# as a library that C and C++ projects find with find_package(stack) or
# pkg-config ("dev"). Each carries the license and the changelog;
# cmake/package.cmake packs each as a .deb.
include(CMakePackageConfigHelpers)

# Debian keeps games apart from other programs: /usr/games, /usr/local/games.
set(INSTALL_GAMESDIR games CACHE PATH "Games (games)")
set(stack_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/stack")
set(game_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/duplicate-game")
set(dev_doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/libstack-dev")

# Before anything else is installed: which folders the install creates.
set(install_folders
    "${INSTALL_GAMESDIR}" "${CMAKE_INSTALL_MANDIR}/man6" "${CMAKE_INSTALL_INCLUDEDIR}/stack" "${stack_config_dir}"
    "${CMAKE_INSTALL_LIBDIR}/pkgconfig" "${game_doc_dir}" "${dev_doc_dir}")
install(CODE "set(INSTALL_FOLDERS [[${install_folders}]])
set(RECORD [[${PROJECT_BINARY_DIR}/install_folders.txt]])")
install(SCRIPT cmake/record_created_folders.cmake)

# The changelog's newest entry is the version a package says it is.
file(STRINGS docs/changelog changelog_head LIMIT_COUNT 1)
if(NOT changelog_head MATCHES "^duplicate-game \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "docs/changelog: its first entry is not for version ${PROJECT_VERSION}, "
                      "the project's: add one")
endif()

# Debian's man pages and changelogs are compressed at most, without a name or a
# time stamp, so that every build and architecture gives the same bytes.
find_program(GZIP gzip REQUIRED)
set(compressed_docs)
foreach(doc duplicate_game.6 changelog)
  set(copy "${PROJECT_BINARY_DIR}/docs/${doc}")
  add_custom_command(
    OUTPUT "${copy}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/docs/${doc}" "${copy}"
    COMMAND "${GZIP}" -9nf "${copy}"
    DEPENDS docs/${doc}
    VERBATIM)
  list(APPEND compressed_docs "${copy}.gz")
endforeach()
add_custom_target(compressed_docs ALL DEPENDS ${compressed_docs})

# LICENSE in Debian's machine-readable copyright format, where the MIT license
# is called Expat.
file(READ LICENSE license)
if(NOT license MATCHES "Copyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE: no 'Copyright (c) ...' line followed by the license text")
endif()
set(license_copyright "${CMAKE_MATCH_1}")
string(REPLACE "\n\n" "\n.\n" license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " license_text "${license_text}")
configure_file(cmake/copyright.in "${PROJECT_BINARY_DIR}/docs/copyright" @ONLY)

foreach(component game dev)
  install(FILES "${PROJECT_BINARY_DIR}/docs/copyright" "${PROJECT_BINARY_DIR}/docs/changelog.gz"
          DESTINATION "${${component}_doc_dir}" COMPONENT ${component})
endforeach()

install(TARGETS duplicate_game RUNTIME DESTINATION "${INSTALL_GAMESDIR}" COMPONENT game)
install(FILES "${PROJECT_BINARY_DIR}/docs/duplicate_game.6.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man6"
        COMPONENT game)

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
# Relative to the .pc file itself, so the install prefix can be chosen late.
file(RELATIVE_PATH stack_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" stack_pc_to_prefix "${stack_pc_to_prefix}")
configure_file(cmake/stack.pc.in "${PROJECT_BINARY_DIR}/stack.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/stack.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig" COMPONENT dev)

# `cmake --install --strip` (and cpack) call a bare strip, which leaves the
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

# Undoes `cmake --install` from this build folder, wherever it installed to.
add_custom_target(
  uninstall
  COMMAND "${CMAKE_COMMAND}" "-DMANIFEST=${PROJECT_BINARY_DIR}/install_manifest.txt"
          "-DFOLDERS=${PROJECT_BINARY_DIR}/install_folders.txt" -P "${PROJECT_SOURCE_DIR}/cmake/uninstall.cmake"
  VERBATIM)

include(cmake/package.cmake)
