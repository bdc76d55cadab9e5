#pragma once
// Starting a child process with three pipes, tied to this process's life, stopping it (and
// whatever it started) forcibly and waiting for its end.

#include "platform/error.hpp"
#include "platform/unique_fd.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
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
//
// The child leads a process group of its own (on Windows: a job), so whatever it starts
// can be ended with it. It is killed when this process ends in any way, a crash or
// SIGKILL included: on Linux through the parent-death signal, which the kernel sends when
// the *thread* that started the child ends, so start children from a thread that lives as
// long as they may (the main thread, the recovery thread); on Windows by closing the job,
// which the system does when this process ends.
class ChildProcess {
 public:
#ifdef _WIN32
  // `process` is the process handle, which keeps the id from being reused while held;
  // `job` the job it runs in, set to kill every process in it when its last handle closes
  // (none when the system refused one).
  ChildProcess(int pid, UniqueFd process, UniqueFd job)
      : pid_(pid), process_(std::move(process)), job_(std::move(job)) {}
#else
  explicit ChildProcess(int pid) : pid_(pid) {}
#endif
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // Blocks until the child has ended and reaps it. The exit code, or none when a signal
  // ended it (on Windows there is always a code). `before_reaping`, when given, runs once
  // the child has ended but before it is reaped, while kill() can still reach what it left
  // running. Call from one thread only.
  Result<std::optional<int>> wait(const std::function<void()>& before_reaping = {});

  // Sends SIGKILL to the child's process group (on Windows: terminates its job with exit
  // code 1) unless the child has already been reaped; failures are ignored.
  void kill();

 private:
  const int pid_;
#ifdef _WIN32
  UniqueFd process_;
  UniqueFd job_;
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

// Lets one thread end the blocking reads of others early, for good: once cancel() has run,
// every read_some given this object returns at once.
class ReadCancel {
 public:
  static Result<ReadCancel> make();
  ReadCancel(ReadCancel&&) = default;
  ReadCancel& operator=(ReadCancel&&) = default;
  void cancel() const;
  NativeHandle signal_handle() const { return signal_.get(); }

 private:
#ifdef _WIN32
  explicit ReadCancel(UniqueFd event) : signal_(std::move(event)) {}
  UniqueFd signal_;  // a manual-reset event
#else
  ReadCancel(UniqueFd read_end, UniqueFd write_end) : signal_(std::move(read_end)), write_end_(std::move(write_end)) {}
  UniqueFd signal_;     // readable once cancelled
  UniqueFd write_end_;
#endif
};

// As read_some, but none once `cancel` has been triggered (even with data at hand).
Result<std::optional<std::size_t>> read_some(NativeHandle fd, std::span<char> buffer, const ReadCancel& cancel);

// This process's environment, each entry "NAME=value".
std::vector<std::string> current_environment();

}  // namespace zelmo::platform
