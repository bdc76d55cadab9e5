#pragma once
// Internal faults (a broken invariant) end the process at once, without unwinding.

#include <string_view>

namespace zelmo {

[[noreturn]] void fatal(std::string_view message);

// Flushes stdout and stderr and ends the process with `code`, without running global
// destructors under the feet of threads that are still working. A stream that can't take
// its text within a short bound (a pipe nobody reads) does not hold the end up.
[[noreturn]] void exit_process(int code);

}  // namespace zelmo
