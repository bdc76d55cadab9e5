#pragma once
// Running a program to its end within a time bound and telling how it ended, with the
// last of what it wrote to standard error for the message of a failure.

#include "platform/error.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelmo::platform {

struct BoundedRunOutcome {
  std::optional<int> exit_code;  // none when a signal ended it or it was stopped
  bool timed_out = false;        // it was still running at the bound and was killed
  std::string error_output;      // the end of its standard error (at most a few KiB)
};

// Starts `program` with `arguments` (without the program name), standard input and output
// on the null device, and waits for its end; at `bound` it is killed and reaped. Fails only
// when it could not be started.
Result<BoundedRunOutcome> run_within(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds bound);

}  // namespace zelmo::platform
