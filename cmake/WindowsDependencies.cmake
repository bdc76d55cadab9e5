# The Windows build's libraries: built from Debian's source packages by
# scripts/build-windows-deps.sh (cached outside the work tree; this only looks the cache up
# when nothing changed), plus the C runtime's Windows system libraries. The targets carry
# the same names as the Linux build's, so the libraries' own CMake files stay the same.

# zelmo_cached_folder(<script> <variable>): runs one of our cache scripts, which prints the
# folder it made or found as the last line of its standard output, into <variable>.
function(zelmo_cached_folder script variable)
  execute_process(
    COMMAND "${PROJECT_SOURCE_DIR}/scripts/${script}"
    OUTPUT_VARIABLE output
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "scripts/${script} failed (${result})")
  endif()
  string(STRIP "${output}" output)
  string(REGEX REPLACE "^.*\n" "" folder "${output}")
  set(${variable} "${folder}" PARENT_SCOPE)
endfunction()

zelmo_cached_folder(build-windows-deps.sh ZELMO_WINDOWS_DEPS_PREFIX)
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
zelmo_cached_folder(windows-httplib.sh _zelmo_httplib_folder)
set_target_properties(PkgConfig::HTTPLIB PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${_zelmo_httplib_folder}")
zelmo_windows_library(nlohmann_json::nlohmann_json)
if(ZELMO_BUILD_TESTS)
  zelmo_windows_library(GTest::gtest LIBRARIES libgtest.a)
  zelmo_windows_library(GTest::gtest_main LIBRARIES libgtest_main.a libgtest.a)
  zelmo_windows_library(GTest::gmock LIBRARIES libgmock.a libgtest.a)
endif()

# The host's Brotli encoder, for the build-time embedding tool that runs on this machine.
find_program(ZELMO_HOST_CXX NAMES c++ g++ REQUIRED NO_CMAKE_FIND_ROOT_PATH)
