# Build settings: the only way to change the compiled-in updater configuration.
set(ZELMO_UPDATE_ENDPOINT "https://actualizaciones.zelmo.example/descargas/zelmo-pos/latest.json"
    CACHE STRING "Update manifest URL (https only)")
file(READ "${CMAKE_SOURCE_DIR}/config/update-public-key.txt" _zelmo_default_pubkey)
string(STRIP "${_zelmo_default_pubkey}" _zelmo_default_pubkey)
set(ZELMO_UPDATE_PUBKEY "${_zelmo_default_pubkey}"
    CACHE STRING "Base64 of the minisign public-key file that signs updates (152 characters)")
set(ZELMO_UPDATE_EXTRA_CA "" CACHE FILEPATH "Extra trusted CA bundle for the update server (tests only)")
set(ZELMO_BUNDLE_TYPE "unknown" CACHE STRING "Installer kind this build is packaged as (nsis, msi, deb, appimage, ...)")

if(NOT ZELMO_UPDATE_ENDPOINT MATCHES "^https://[^/]+")
  message(FATAL_ERROR "ZELMO_UPDATE_ENDPOINT must be an https:// URL, got '${ZELMO_UPDATE_ENDPOINT}'")
endif()
string(LENGTH "${ZELMO_UPDATE_PUBKEY}" _zelmo_pubkey_length)
if(NOT _zelmo_pubkey_length EQUAL 152 OR NOT ZELMO_UPDATE_PUBKEY MATCHES "^[A-Za-z0-9+/]+$")
  message(FATAL_ERROR "ZELMO_UPDATE_PUBKEY must be the 152-character base64 form of a minisign "
                      "public-key file (no '=' fill), got ${_zelmo_pubkey_length} characters")
endif()
if(ZELMO_UPDATE_EXTRA_CA AND NOT EXISTS "${ZELMO_UPDATE_EXTRA_CA}")
  message(FATAL_ERROR "ZELMO_UPDATE_EXTRA_CA names a file that does not exist: ${ZELMO_UPDATE_EXTRA_CA}")
endif()
