# The Windows build's libraries: built from Debian's source packages by
# scripts/build-windows-deps.sh (cached outside the work tree; this only looks the cache up
# when nothing changed), plus the C runtime's Windows system libraries. The targets carry
# the same names as the Linux build's, so the libraries' own CMake files stay the same.
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-windows-deps.sh"
  OUTPUT_VARIABLE _zelmo_deps_output
  RESULT_VARIABLE _zelmo_deps_result)
if(NOT _zelmo_deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/build-windows-deps.sh failed (${_zelmo_deps_result})")
endif()
string(STRIP "${_zelmo_deps_output}" _zelmo_deps_output)
string(REGEX REPLACE "^.*\n" "" ZELMO_WINDOWS_DEPS_PREFIX "${_zelmo_deps_output}")
message(STATUS "Windows libraries: ${ZELMO_WINDOWS_DEPS_PREFIX}")
list(APPEND CMAKE_FIND_ROOT_PATH "${ZELMO_WINDOWS_DEPS_PREFIX}")

set(THREADS_PREFER_PTHREAD_FLAG ON)
find_package(Threads REQUIRED)

# zelmo_windows_library(<target> <library file names...> [SYSTEM <system libraries...>]
#                       [DEFINITIONS <definitions...>])
function(zelmo_windows_library target)
  cmake_parse_arguments(ARG "" "" "LIBRARIES;SYSTEM;DEFINITIONS" ${ARGN})
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set(files)
  foreach(name IN LISTS ARG_LIBRARIES)
    set(file "${ZELMO_WINDOWS_DEPS_PREFIX}/lib/${name}")
    if(NOT EXISTS "${file}")
      message(FATAL_ERROR "missing ${file}: rebuild the Windows libraries (scripts/build-windows-deps.sh)")
    endif()
    list(APPEND files "${file}")
  endforeach()
  set_target_properties(${target} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${ZELMO_WINDOWS_DEPS_PREFIX}/include"
    INTERFACE_LINK_LIBRARIES "${files};${ARG_SYSTEM}"
    INTERFACE_COMPILE_DEFINITIONS "${ARG_DEFINITIONS}")
endfunction()

zelmo_windows_library(PkgConfig::SODIUM LIBRARIES libsodium.a SYSTEM advapi32 DEFINITIONS SODIUM_STATIC)
zelmo_windows_library(PkgConfig::ZLIB LIBRARIES libz.a)
zelmo_windows_library(PkgConfig::LIBZIP LIBRARIES libzip.a libz.a SYSTEM bcrypt advapi32)
zelmo_windows_library(PkgConfig::CURL LIBRARIES libcurl.a libz.a
  SYSTEM ws2_32 crypt32 secur32 bcrypt advapi32 iphlpapi normaliz wldap32 DEFINITIONS CURL_STATICLIB)
zelmo_windows_library(PkgConfig::BROTLIDEC LIBRARIES libbrotlidec-static.a libbrotlicommon-static.a)
zelmo_windows_library(PkgConfig::HTTPLIB SYSTEM ws2_32 crypt32)
# Debian's binary package holds cpp-httplib split for its Linux library; the single-header
# form comes from the source package (scripts/windows-httplib.sh). Consumers list this
# target before the others, so its header is the one found.
execute_process(
  COMMAND "${PROJECT_SOURCE_DIR}/scripts/windows-httplib.sh"
  OUTPUT_VARIABLE _zelmo_httplib_output
  RESULT_VARIABLE _zelmo_httplib_result)
if(NOT _zelmo_httplib_result EQUAL 0)
  message(FATAL_ERROR "scripts/windows-httplib.sh failed (${_zelmo_httplib_result})")
endif()
string(STRIP "${_zelmo_httplib_output}" _zelmo_httplib_output)
string(REGEX REPLACE "^.*\n" "" _zelmo_httplib_folder "${_zelmo_httplib_output}")
set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_zelmo_httplib_folder}")
zelmo_windows_library(nlohmann_json::nlohmann_json)
if(ZELMO_BUILD_TESTS)
  zelmo_windows_library(GTest::gtest LIBRARIES libgtest.a)
  zelmo_windows_library(GTest::gtest_main LIBRARIES libgtest_main.a libgtest.a)
  zelmo_windows_library(GTest::gmock LIBRARIES libgmock.a libgtest.a)
endif()

# The host's Brotli encoder, for the build-time embedding tool that runs on this machine.
find_program(ZELMO_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
