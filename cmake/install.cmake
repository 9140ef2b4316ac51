# Installs the game, its man page, and the stack as a library that C and C++
# projects find with find_package(stack) or pkg-config; packs it all as a .deb.
include(CMakePackageConfigHelpers)

set(stack_config_dir "${CMAKE_INSTALL_LIBDIR}/cmake/stack")

install(TARGETS duplicate_game RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")
install(FILES docs/duplicate_game.6 DESTINATION "${CMAKE_INSTALL_MANDIR}/man6")

# stack.h gets a folder of its own: its name is too common for include/.
install(
  TARGETS stack
  EXPORT stackTargets
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
  PUBLIC_HEADER DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/stack")
install(
  EXPORT stackTargets
  NAMESPACE stack::
  DESTINATION "${stack_config_dir}")
configure_package_config_file(cmake/stackConfig.cmake.in "${PROJECT_BINARY_DIR}/stackConfig.cmake"
                              INSTALL_DESTINATION "${stack_config_dir}")
write_basic_package_version_file("${PROJECT_BINARY_DIR}/stackConfigVersion.cmake"
                                 COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/stackConfig.cmake" "${PROJECT_BINARY_DIR}/stackConfigVersion.cmake"
        DESTINATION "${stack_config_dir}")
# Relative to the .pc file itself, so the install prefix can be chosen late.
file(RELATIVE_PATH stack_pc_to_prefix "/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/")
string(REGEX REPLACE "/$" "" stack_pc_to_prefix "${stack_pc_to_prefix}")
configure_file(cmake/stack.pc.in "${PROJECT_BINARY_DIR}/stack.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/stack.pc" DESTINATION "${CMAKE_INSTALL_LIBDIR}/pkgconfig")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME duplicate-game)
set(CPACK_PACKAGE_CONTACT "duplicate_game maintainers <maintainers@users.noreply.c-seed-2b421e0c.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "timed duplicate-number console game, with a tiny pointer stack library")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
