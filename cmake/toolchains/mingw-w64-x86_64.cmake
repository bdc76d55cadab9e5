# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (GCC with POSIX threads, so
# std::thread and std::mutex work). Programs are linked statically: they run under Wine
# or on a Windows machine without any of the compiler's DLLs beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZELMO_MINGW_HOST x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${ZELMO_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZELMO_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${ZELMO_MINGW_HOST}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${ZELMO_MINGW_HOST})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Built programs run under Wine, in the private prefix the tests make.
set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/../../tests/windows/wine-run.sh")
