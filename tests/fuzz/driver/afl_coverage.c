// Edge coverage for AFL++ from GCC's own instrumentation. Code built with
// -fsanitize-coverage=trace-pc calls this once per basic block; the block's address is
// hashed into a location of AFL++'s 64 KiB map and AFL++'s runtime records the edge from the
// previous location. GCC's trace-cmp calls go straight to the same runtime, which uses them
// for its input-to-state stage. No compiler plugin is involved, so nothing has to match the
// exact compiler build.
#include <stdint.h>

void __afl_trace(uint32_t location);

__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_pc(void) {
  const uint64_t block = (uint64_t)(uintptr_t)__builtin_return_address(0);
  // Fibonacci hashing: the top 16 bits of the product spread neighbouring addresses.
  __afl_trace((uint32_t)((block * UINT64_C(0x9E3779B97F4A7C15)) >> 48));
}

// GCC also reports floating-point comparisons, which AFL++'s runtime has no use for.
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpf(float a, float b) {
  (void)a;
  (void)b;
}
__attribute__((no_sanitize_coverage)) void __sanitizer_cov_trace_cmpd(double a, double b) {
  (void)a;
  (void)b;
}
