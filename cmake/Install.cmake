# Installation. One program folder, laid out the same wherever it goes:
#   zelmo-pos, zelmo-sidecar, ui/, drizzle/,
#   share/applications/com.zelmo.pos.desktop, share/icons/hicolor/<size>/apps/com.zelmo.pos.png,
#   share/metainfo/com.zelmo.pos.metainfo.xml,
#   share/kiosk/zelmo-pos-kiosk-session and share/kiosk/openbox-rc.xml (the till's kiosk session)
# Component "system" (what `cmake --install` and the Debian package install): the program
# folder as <prefix>/lib/zelmo-pos, a link to the shell in <prefix>/bin, and the desktop
# entry, the kiosk session's entry (share/xsessions), icons, metainfo, manual page and
# package documents under <prefix>/share.
# Component "program-folder" (only when asked for by name; the per-user archive): the
# program folder alone, at the top.
set(ZELMO_INSTALL_APPDIR "lib/zelmo-pos" CACHE STRING "Program folder of a system-wide install, under the prefix")

string(TIMESTAMP ZELMO_RELEASE_DATE "%Y-%m-%d" UTC)  # SOURCE_DATE_EPOCH, when set, fixes it
set(ZELMO_METAINFO "${PROJECT_BINARY_DIR}/packaging/com.zelmo.pos.metainfo.xml")
configure_file("${PROJECT_SOURCE_DIR}/packaging/com.zelmo.pos.metainfo.xml.in" "${ZELMO_METAINFO}" @ONLY)
set(ZELMO_DESKTOP_ENTRY "${PROJECT_SOURCE_DIR}/packaging/com.zelmo.pos.desktop")
set(ZELMO_KIOSK_SESSION_DIR "${PROJECT_SOURCE_DIR}/packaging/kiosk")

function(zelmo_install_program_folder destination component)
  install(TARGETS zelmo-pos zelmo-sidecar RUNTIME DESTINATION "${destination}" COMPONENT ${component} ${ARGN})
  install(DIRECTORY "${PROJECT_SOURCE_DIR}/sidecar/ui/" DESTINATION "${destination}/ui" COMPONENT ${component} ${ARGN})
  install(DIRECTORY DESTINATION "${destination}/drizzle" COMPONENT ${component} ${ARGN})
  install(FILES "${ZELMO_DESKTOP_ENTRY}" DESTINATION "${destination}/share/applications" COMPONENT ${component} ${ARGN})
  install(FILES "${ZELMO_METAINFO}" DESTINATION "${destination}/share/metainfo" COMPONENT ${component} ${ARGN})
  install(PROGRAMS "${ZELMO_KIOSK_SESSION_DIR}/zelmo-pos-kiosk-session" DESTINATION "${destination}/share/kiosk"
          COMPONENT ${component} ${ARGN})
  install(FILES "${ZELMO_KIOSK_SESSION_DIR}/openbox-rc.xml" DESTINATION "${destination}/share/kiosk" COMPONENT ${component} ${ARGN})
  zelmo_install_icons("${destination}/share/icons/hicolor" ${component} ${ARGN})
endfunction()

function(zelmo_install_icons destination component)
  foreach(size IN ITEMS 32 128)
    install(FILES "${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png" DESTINATION "${destination}/${size}x${size}/apps"
            RENAME com.zelmo.pos.png COMPONENT ${component} ${ARGN})
  endforeach()
  install(FILES "${PROJECT_SOURCE_DIR}/icons/128x128@2x.png" DESTINATION "${destination}/256x256/apps"
          RENAME com.zelmo.pos.png COMPONENT ${component} ${ARGN})
endfunction()

# ---- system-wide ----
zelmo_install_program_folder("${ZELMO_INSTALL_APPDIR}" system)
# The shell finds its service and the service's folders next to its own real path, so the
# command on the PATH is only a link to it.
install(CODE "
  file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin\")
  file(CREATE_LINK \"../${ZELMO_INSTALL_APPDIR}/zelmo-pos\" \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/bin/zelmo-pos\" SYMBOLIC)"
  COMPONENT system)
install(FILES "${ZELMO_DESKTOP_ENTRY}" DESTINATION "share/applications" COMPONENT system)
install(FILES "${ZELMO_METAINFO}" DESTINATION "share/metainfo" COMPONENT system)
# A display manager offers the kiosk session from here; it runs the program folder's script.
install(FILES "${ZELMO_KIOSK_SESSION_DIR}/zelmo-pos-kiosk.desktop" DESTINATION "share/xsessions" COMPONENT system)
zelmo_install_icons("share/icons/hicolor" system)

# The package documents Debian asks for: the copyright file, and the changelog and manual
# page compressed with gzip -9n (no name or time stamp in the header).
set(ZELMO_DEBIAN_VERSION "${ZELMO_VERSION}")
string(REGEX REPLACE "^([^+-]*)-" "\\1~" ZELMO_DEBIAN_VERSION "${ZELMO_DEBIAN_VERSION}")  # 1.0.3-rc.1 sorts before 1.0.3
string(TIMESTAMP ZELMO_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file("${PROJECT_SOURCE_DIR}/packaging/changelog.in" "${PROJECT_BINARY_DIR}/packaging/changelog" @ONLY)
foreach(document IN ITEMS "${PROJECT_BINARY_DIR}/packaging/changelog" "${PROJECT_SOURCE_DIR}/packaging/zelmo-pos.1")
  get_filename_component(name "${document}" NAME)
  execute_process(COMMAND gzip -9nc "${document}" OUTPUT_FILE "${PROJECT_BINARY_DIR}/packaging/${name}.gz"
                  COMMAND_ERROR_IS_FATAL ANY)
endforeach()
install(FILES "${PROJECT_SOURCE_DIR}/packaging/copyright" "${PROJECT_BINARY_DIR}/packaging/changelog.gz"
        DESTINATION "share/doc/zelmo-pos" COMPONENT system)
install(FILES "${PROJECT_BINARY_DIR}/packaging/zelmo-pos.1.gz" DESTINATION "share/man/man1" COMPONENT system)

# ---- the per-user archive ----
zelmo_install_program_folder("." program-folder EXCLUDE_FROM_ALL)
