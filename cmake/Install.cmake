# `cmake --install`: the shell, the service next to it, its ui/ and drizzle/ folders,
# the icons and a desktop entry.
include(GNUInstallDirs)
set(ZELMO_INSTALL_APPDIR "${CMAKE_INSTALL_LIBDIR}/zelmo-pos" CACHE STRING "Folder of the shell and its service")
install(TARGETS zelmo-pos RUNTIME DESTINATION "${ZELMO_INSTALL_APPDIR}")
