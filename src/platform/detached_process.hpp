#pragma once
// Starting a program that outlives us: it runs in a session of its own and is never waited
// for, so the caller may end at once.

#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::platform {

// Adds execute permission wherever the file grants read permission.
Result<void> make_executable(const std::filesystem::path& file);

// Starts `program` with `arguments` (argv[0] is `program` itself) in a new session, with
// standard input from /dev/null, the caller's standard output and error, default signal
// dispositions and an empty signal mask.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& arguments);

// Replaces this process with `program` and `arguments` (argv[0] is `program`); returns only
// when that fails. Standard output and error flushed first.
Result<void> replace_process(const std::string& program, const std::vector<std::string>& arguments);

#ifdef _WIN32
// Opens `file` the way Explorer would (ShellExecuteW, verb "open"), with `parameter_text`
// as its command-line parameters exactly as given. Returns once the program is started.
Result<void> shell_open(const std::filesystem::path& file, std::string_view parameter_text);
#endif

}  // namespace zelmo::platform
