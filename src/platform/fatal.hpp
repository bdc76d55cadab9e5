#pragma once
// Internal faults (a broken invariant) end the process at once, without unwinding.

#include <optional>
#include <string_view>

namespace zelmo {

[[noreturn]] void fatal(std::string_view message);

// Flushes stdout and stderr and ends the process with `code`, without running global
// destructors under the feet of threads that are still working. A stream that can't take
// its text within a short bound (a pipe nobody reads) does not hold the end up.
[[noreturn]] void exit_process(int code);

// What the process says last, given its exit code: called by exit_process and fatal just
// before the log is finished, and, with no code known, when a library ends the process with
// exit(). Set once, when the log is open; it must not wait on anything that may hang.
using LastWords = void (*)(std::optional<int> code) noexcept;
void set_last_words(LastWords last_words) noexcept;

}  // namespace zelmo
