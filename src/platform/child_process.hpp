#pragma once
// Starting a child process with three pipes, stopping it forcibly and waiting for its end.

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::platform {

struct SpawnRequest {
  std::filesystem::path executable;
  std::vector<std::string> arguments;  // without the program name
  std::filesystem::path working_directory;
  std::vector<std::string> environment;  // complete, each entry "NAME=value"
};

// A started child. Shared by whoever waits for it and whoever stops it: the process is
// reaped only under the lock, so a kill can never reach a recycled process id.
class ChildProcess {
 public:
  explicit ChildProcess(int pid) : pid_(pid) {}
#ifdef _WIN32
  // `process` is the process handle, which keeps the id from being reused while held.
  ChildProcess(int pid, UniqueFd process) : pid_(pid), process_(std::move(process)) {}
#endif
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // Blocks until the child has ended and reaps it. The exit code, or none when a signal
  // ended it (on Windows there is always a code). Call from one thread only.
  Result<std::optional<int>> wait();

  // Sends SIGKILL (on Windows: TerminateProcess with exit code 1) unless the child has
  // already been reaped; failures are ignored.
  void kill();

 private:
  const int pid_;
#ifdef _WIN32
  UniqueFd process_;
#endif
  std::mutex mutex_;
  bool reaped_ = false;
};

struct SpawnedChild {
  std::shared_ptr<ChildProcess> process;
  UniqueFd stdin_pipe;   // write end
  UniqueFd stdout_pipe;  // read end
  UniqueFd stderr_pipe;  // read end
};

// Starts the child with its standard streams on three new pipes; every other descriptor
// of this process stays closed to it. The signal mask and dispositions are reset.
Result<SpawnedChild> spawn_child(const SpawnRequest& request);

// Reads what is available (at least one byte, blocking); 0 at the end of the stream.
Result<std::size_t> read_some(NativeHandle fd, std::span<char> buffer);

// This process's environment, each entry "NAME=value".
std::vector<std::string> current_environment();

}  // namespace zelmo::platform
