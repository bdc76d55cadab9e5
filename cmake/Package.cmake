# `cmake --build <build> --target package` writes, into the build folder:
#   zelmo-pos_<version>_amd64.deb             component "system" under /usr; its shell records "deb"
#   zelmo-pos-<version>-linux-x86_64.zip      component "program-folder" at the top; the shell keeps
#                                             the build's default kind (ZELMO_BUNDLE_TYPE)
# One build, two packages: the packaging step rewrites the installer kind record in the .deb's
# copy of the shell (packaging/installer_kind_record.py), as the executable is packaged.
find_program(ZELMO_PACKAGING_PYTHON3 python3 REQUIRED)
if(ZELMO_DEVELOPER_TOOLS)
  # A build whose pages can open WebKit's inspector is for developing pages: it has no
  # `package` target, so no till ever gets one.
  message(STATUS "ZELMO_DEVELOPER_TOOLS is on: this build makes no packages")
  return()
endif()

set(CPACK_GENERATOR "DEB;ZIP")
set(CPACK_PACKAGE_NAME "zelmo-pos")
set(CPACK_PACKAGE_VENDOR "Zelmo")
set(CPACK_PACKAGE_VERSION "${ZELMO_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "point-of-sale desktop shell for Zelmo POS")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "Zelmo POS is the program a shop assistant starts at the till. It shows a"
  "splash window, prepares the user's data folder, starts the local"
  "point-of-sale service and shows its web interface in a window of its own;"
  "closing the window stops the service.")
set(CPACK_PACKAGE_CONTACT "Zelmo <soporte@zelmo.example>")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}")
set(CPACK_STRIP_FILES ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)

set(CPACK_DEBIAN_PACKAGE_VERSION "${ZELMO_DEBIAN_VERSION}")
set(CPACK_DEBIAN_FILE_NAME "DEB-DEFAULT")
set(CPACK_DEBIAN_PACKAGE_SECTION "misc")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://zelmo.example/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_COMPRESSION_TYPE "xz")

set(ZELMO_ARCHIVE_NAME "zelmo-pos-${ZELMO_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(ZELMO_INSTALLER_KIND_TOOL "${PROJECT_SOURCE_DIR}/packaging/installer_kind_record.py")
configure_file("${PROJECT_SOURCE_DIR}/packaging/cpack_per_generator.cmake.in"
               "${PROJECT_BINARY_DIR}/packaging/cpack_per_generator.cmake" @ONLY)
configure_file("${PROJECT_SOURCE_DIR}/packaging/cpack_record_installer_kind.cmake.in"
               "${PROJECT_BINARY_DIR}/packaging/cpack_record_installer_kind.cmake" @ONLY)
set(CPACK_PROJECT_CONFIG_FILE "${PROJECT_BINARY_DIR}/packaging/cpack_per_generator.cmake")
set(CPACK_PRE_BUILD_SCRIPTS "${PROJECT_BINARY_DIR}/packaging/cpack_record_installer_kind.cmake")

include(CPack)
