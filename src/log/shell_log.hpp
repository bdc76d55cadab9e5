#pragma once
// The shell's log: $XDG_STATE_HOME/<identifier>/logs/zelmo-pos.log and its older
// generations, fed with a copy of everything the shell writes to its console.

#include "log/log_writer.hpp"
#include "platform/console.hpp"
#include "platform/error.hpp"

#include <filesystem>
#include <memory>
#include <string_view>

namespace zelmo::log {

inline constexpr std::string_view LOG_FILE_NAME = "zelmo-pos.log";

// $XDG_STATE_HOME (else ~/.local/state) / <identifier> / logs.
Result<std::filesystem::path> shell_log_folder(std::string_view identifier);

// The log attached to the console for as long as it lives.
class ShellLog {
 public:
  ShellLog(RotatingLogFile file, QueueLimits limits) : writer_(std::move(file), limits), attachment_(writer_) {}

 private:
  LogWriter writer_;
  platform::ConsoleCopyAttachment attachment_;
};

// Opens the log folder (creating it) and attaches the log to the console.
Result<std::unique_ptr<ShellLog>> start_shell_log(const std::filesystem::path& folder, LogLimits limits = {},
                                                  QueueLimits queue = {});

// For the process entry: the log of the application `identifier`, or null (after a line
// on standard error saying why) when it can't be written; the shell runs on without it.
std::unique_ptr<ShellLog> open_shell_log(std::string_view identifier);

}  // namespace zelmo::log
