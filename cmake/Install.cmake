# `cmake --install`: the shell, the service next to it, its ui/ and drizzle/ folders,
# the icons and a desktop entry.
include(GNUInstallDirs)
set(ZELMO_INSTALL_APPDIR "${CMAKE_INSTALL_LIBDIR}/zelmo-pos" CACHE STRING "Folder of the shell and its service")

# The shell. It finds its service and the service's folders next to its own real path, so
# the command in bin/ is only a link to it.
install(TARGETS zelmo-pos RUNTIME DESTINATION "${ZELMO_INSTALL_APPDIR}")
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  file(CREATE_LINK \"\${CMAKE_INSTALL_PREFIX}/${ZELMO_INSTALL_APPDIR}/zelmo-pos\"
       \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/zelmo-pos\" SYMBOLIC)")

# ---- the local service, its ui/ and drizzle/ folders: added with the stand-in service ----
install(TARGETS zelmo-sidecar RUNTIME DESTINATION "${ZELMO_INSTALL_APPDIR}")
install(DIRECTORY "${PROJECT_SOURCE_DIR}/sidecar/ui/" DESTINATION "${ZELMO_INSTALL_APPDIR}/ui")
install(DIRECTORY DESTINATION "${ZELMO_INSTALL_APPDIR}/drizzle")
# ---- end of the service's block ----

# Icons, in the hicolor theme under the application's identifier.
foreach(size IN ITEMS 32 128)
  install(FILES "${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png"
          DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps" RENAME com.zelmo.pos.png)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/icons/128x128@2x.png"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps" RENAME com.zelmo.pos.png)

# The desktop entry names the shell by its absolute installed path, which is known only
# once the install prefix is.
install(CODE "
  set(ZELMO_DESKTOP_EXEC \"\${CMAKE_INSTALL_PREFIX}/${ZELMO_INSTALL_APPDIR}/zelmo-pos\")
  configure_file(\"${PROJECT_SOURCE_DIR}/icons/com.zelmo.pos.desktop.in\"
                 \"${PROJECT_BINARY_DIR}/com.zelmo.pos.desktop\" @ONLY)")
install(FILES "${PROJECT_BINARY_DIR}/com.zelmo.pos.desktop" DESTINATION "${CMAKE_INSTALL_DATADIR}/applications")
