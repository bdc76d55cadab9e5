# Build settings: the only way to change the compiled-in updater configuration.
set(ZELMO_UPDATE_ENDPOINT "https://actualizaciones.zelmo.example/descargas/zelmo-pos/latest.json"
    CACHE STRING "Update manifest URL (https only)")
file(READ "${CMAKE_SOURCE_DIR}/config/update-public-key.txt" _zelmo_default_pubkey)
string(STRIP "${_zelmo_default_pubkey}" _zelmo_default_pubkey)
set(ZELMO_UPDATE_PUBKEY "${_zelmo_default_pubkey}"
    CACHE STRING "Base64 of the minisign public-key file that signs updates (base64 -w0 key.pub); two such keys separated by a comma while the signing key is rotated")
set(ZELMO_UPDATE_MANIFEST_SIGNATURE "required" CACHE STRING
    "required: the update manifest must come with latest.json.minisig signed by a trusted key; off: an unsigned manifest is read as it is")
set_property(CACHE ZELMO_UPDATE_MANIFEST_SIGNATURE PROPERTY STRINGS required off)
set(ZELMO_UPDATE_EXTRA_CA "" CACHE FILEPATH "Extra trusted CA bundle for the update server (tests only)")
# A minute of a crawling package download before it is cut off and resumed. Not a cache
# variable: no build can change it; only the update test shells (tests/e2e/update) set their own.
set(ZELMO_DOWNLOAD_STALL_SECONDS 60)
# How long nobody must have touched the till before an update is installed in the policy's
# install window: five minutes. Not a cache variable either; only the update test shells
# shorten it.
set(ZELMO_INSTALL_IDLE_SECONDS 300)
set(ZELMO_BUNDLE_TYPE "unknown" CACHE STRING
    "Installer kind the shell records by default (deb, rpm, appimage, msi, nsis; else unknown); packaging rewrites the record in the packaged copy")
set(_zelmo_installer_kinds deb rpm appimage msi nsis)
set_property(CACHE ZELMO_BUNDLE_TYPE PROPERTY STRINGS unknown ${_zelmo_installer_kinds})
# The system part of the update manifest's platform key ("<os>-<arch>[-<installer kind>]").
if(WIN32)
  set(ZELMO_TARGET_OS windows)
else()
  set(ZELMO_TARGET_OS linux)
endif()
set(ZELMO_VERSION "${PROJECT_VERSION}" CACHE STRING "Product version compiled into the shell (semantic version)")

if(NOT ZELMO_UPDATE_ENDPOINT MATCHES "^https://[^/]+")
  message(FATAL_ERROR "ZELMO_UPDATE_ENDPOINT must be an https:// URL, got '${ZELMO_UPDATE_ENDPOINT}'")
endif()
# The public key is base64 of the whole minisign public-key file, '=' fill included: an
# untrusted comment line, then the 56-character key line. The comment varies (minisign names
# the key id in hex without leading zeros; older versions wrote "key: <id>"), so the file's
# length does too: 77 bytes with the shortest comment, and well under the 262 of the shortest
# secret key file. The updater's decoder takes exactly the canonical form, so the check here does too.
# Rotating the signing key: the setting may name two keys, the current and the next,
# separated by a comma; a signature by either is accepted.
string(REPLACE "," ";" _zelmo_pubkeys "${ZELMO_UPDATE_PUBKEY}")
list(LENGTH _zelmo_pubkeys _zelmo_pubkey_count)
if(ZELMO_UPDATE_PUBKEY MATCHES "^,|,$|,," OR _zelmo_pubkey_count GREATER 2)
  message(FATAL_ERROR "ZELMO_UPDATE_PUBKEY names one public key, or two separated by a comma (the current and the next)")
endif()
foreach(_zelmo_pubkey IN LISTS _zelmo_pubkeys)
  string(LENGTH "${_zelmo_pubkey}" _zelmo_pubkey_length)
  set(_zelmo_pubkey_bytes 0)
  if(_zelmo_pubkey MATCHES "(=*)$")
    string(LENGTH "${CMAKE_MATCH_1}" _zelmo_pubkey_fill)
    math(EXPR _zelmo_pubkey_bytes "${_zelmo_pubkey_length} / 4 * 3 - ${_zelmo_pubkey_fill}")
  endif()
  math(EXPR _zelmo_pubkey_remainder "${_zelmo_pubkey_length} % 4")
  set(_zelmo_pubkey_problem "")
  if(_zelmo_pubkey MATCHES "[ \t\r\n]")
    set(_zelmo_pubkey_problem "it holds white space or a line break (plain `base64` wraps its output at 76 characters)")
  elseif(NOT _zelmo_pubkey MATCHES "^[A-Za-z0-9+/]*=?=?$")
    set(_zelmo_pubkey_problem "it holds a character outside the base64 alphabet (A-Z, a-z, 0-9, '+', '/' and a final '=' fill)")
  elseif(NOT _zelmo_pubkey_remainder EQUAL 0)
    set(_zelmo_pubkey_problem "it has ${_zelmo_pubkey_length} characters, not a multiple of 4 (the '=' fill is missing or the value is cut)")
  elseif(_zelmo_pubkey_bytes LESS 77 OR _zelmo_pubkey_bytes GREATER 255)
    set(_zelmo_pubkey_problem "it decodes to ${_zelmo_pubkey_bytes} bytes, not the 77 to 255 of a public-key file (the secret key file, or only its second line, gives another length)")
  elseif((_zelmo_pubkey MATCHES "==$" AND NOT _zelmo_pubkey MATCHES "[AQgw]==$") OR
         (_zelmo_pubkey MATCHES "[^=]=$" AND NOT _zelmo_pubkey MATCHES "[AEIMQUYcgkosw048]=$"))
    set(_zelmo_pubkey_problem "its last symbol before the '=' fill carries bits beyond the last byte, so it is not the base64 of any file as an encoder writes it")
  endif()
  if(_zelmo_pubkey_problem)
    message(FATAL_ERROR "Each key of ZELMO_UPDATE_PUBKEY must be base64 of a minisign public-key file, with "
                        "any '=' fill, as `base64 -w0 minisign.pub` prints it for a key made by `minisign -G`; "
                        "the value given can't be used: ${_zelmo_pubkey_problem}")
  endif()
endforeach()
if(NOT ZELMO_UPDATE_MANIFEST_SIGNATURE MATCHES "^(required|off)$")
  message(FATAL_ERROR "ZELMO_UPDATE_MANIFEST_SIGNATURE must be `required` or `off`, got '${ZELMO_UPDATE_MANIFEST_SIGNATURE}'")
endif()
if(NOT ZELMO_BUNDLE_TYPE STREQUAL "unknown" AND NOT ZELMO_BUNDLE_TYPE IN_LIST _zelmo_installer_kinds)
  message(WARNING "ZELMO_BUNDLE_TYPE '${ZELMO_BUNDLE_TYPE}' names no installer kind; the shell reports 'unknown'")
endif()
if(ZELMO_UPDATE_EXTRA_CA AND NOT EXISTS "${ZELMO_UPDATE_EXTRA_CA}")
  message(FATAL_ERROR "ZELMO_UPDATE_EXTRA_CA names a file that does not exist: ${ZELMO_UPDATE_EXTRA_CA}")
endif()

# Semantic Versioning 2.0.0: major.minor.patch, optional -pre-release, optional +build metadata,
# no leading zeros in numeric parts.
set(_zelmo_number "(0|[1-9][0-9]*)")
set(_zelmo_pre_identifier "(0|[1-9][0-9]*|[0-9]*[A-Za-z-][0-9A-Za-z-]*)")
set(_zelmo_build_identifier "[0-9A-Za-z-]+")
if(NOT ZELMO_VERSION MATCHES
   "^${_zelmo_number}\\.${_zelmo_number}\\.${_zelmo_number}(-${_zelmo_pre_identifier}(\\.${_zelmo_pre_identifier})*)?(\\+${_zelmo_build_identifier}(\\.${_zelmo_build_identifier})*)?$")
  message(FATAL_ERROR "ZELMO_VERSION must be a semantic version (major.minor.patch[-pre][+build]), got '${ZELMO_VERSION}'")
endif()
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-([^+]*))?(\\+(.*))?$" _zelmo_parts "${ZELMO_VERSION}")
set(ZELMO_VERSION_MAJOR "${CMAKE_MATCH_1}")
set(ZELMO_VERSION_MINOR "${CMAKE_MATCH_2}")
set(ZELMO_VERSION_PATCH "${CMAKE_MATCH_3}")
set(ZELMO_VERSION_PRE "${CMAKE_MATCH_5}")    # without the leading '-'
set(ZELMO_VERSION_BUILD "${CMAKE_MATCH_7}")  # without the leading '+'
