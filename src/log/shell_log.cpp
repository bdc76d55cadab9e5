/*
 * Finds the shell's log folder under the user state folder, opens it and wraps a RotatingLogFile
 * in a ShellLog that copies the console. open_shell_log turns any failure into a line on standard
 * error and a null result.
 */
#include "log/shell_log.hpp"

#include "platform/user_folders.hpp"

namespace zelmo::log {

Result<std::filesystem::path> shell_log_folder(std::string_view identifier) {
  return ZELMO_TRY(platform::user_state_folder()) / identifier / "logs";
}

Result<std::unique_ptr<ShellLog>> start_shell_log(const std::filesystem::path& folder, LogLimits limits,
                                                  QueueLimits queue) {
  auto opened = ZELMO_TRY(platform::LogFolder::open(folder));
  RotatingLogFile file(std::move(opened), std::string(LOG_FILE_NAME), limits);
  // A file that has already stopped writing at construction counts as a failure, so no log that
  // would drop every line gets attached.
  if (!file.writing()) return fail((folder / LOG_FILE_NAME).string() + ": the log file can't be written");
  return std::make_unique<ShellLog>(std::move(file), queue);
}

std::unique_ptr<ShellLog> open_shell_log(std::string_view identifier) {
  auto folder = shell_log_folder(identifier);
  // A folder error is carried into the same Result type, so both failures share one message path.
  auto log = folder ? start_shell_log(*folder) : Result<std::unique_ptr<ShellLog>>(std::unexpected(folder.error()));
  if (log) return std::move(*log);
  platform::console_write(platform::ConsoleStream::Error, "[log] no log file: " + log.error().message + "\n");
  // Flushed at once so the reason appears even though no log exists.
  platform::console_flush(platform::ConsoleStream::Error);
  return nullptr;
}

}  // namespace zelmo::log
