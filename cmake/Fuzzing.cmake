# Coverage for AFL++ from GCC's own instrumentation (ZELMO_FUZZ): the project's code is built
# with -fsanitize-coverage=trace-pc,trace-cmp and reports to AFL++'s runtime through a small
# adapter, so no compiler plugin has to match the exact compiler build. Library checks
# (_GLIBCXX_ASSERTIONS) turn out-of-range accesses into crashes the fuzzer sees.
find_file(ZELMO_AFL_RUNTIME afl-compiler-rt-64.o PATHS /usr/lib/afl /usr/local/lib/afl NO_DEFAULT_PATH)
find_file(ZELMO_AFL_DRIVER libAFLDriver.a PATHS /usr/lib/afl /usr/local/lib/afl NO_DEFAULT_PATH)
if(NOT ZELMO_AFL_RUNTIME OR NOT ZELMO_AFL_DRIVER)
  message(FATAL_ERROR "ZELMO_FUZZ needs AFL++ (Debian package afl++): afl-compiler-rt-64.o or libAFLDriver.a not found")
endif()

add_library(zelmo_fuzz_coverage STATIC "${PROJECT_SOURCE_DIR}/tests/fuzz/driver/afl_coverage.c" "${ZELMO_AFL_RUNTIME}")
target_compile_options(zelmo_options INTERFACE -fsanitize-coverage=trace-pc,trace-cmp)
target_compile_definitions(zelmo_options INTERFACE _GLIBCXX_ASSERTIONS)
target_link_libraries(zelmo_options INTERFACE zelmo_fuzz_coverage)
