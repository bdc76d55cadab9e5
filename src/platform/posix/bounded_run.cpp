/*
 * Runs a program under a time bound and keeps the end of what it writes to standard error.
 * Standard input and output go to /dev/null, and standard error goes to a non-blocking pipe. The
 * parent loops every 20 ms, draining the pipe and asking waitpid with WNOHANG whether the child
 * ended, and kills it with SIGKILL once the bound passes. The outcome carries the kept error text,
 * whether the bound was hit, and the exit code of a normal exit.
 */
#include "platform/bounded_run.hpp"

#include "platform/posix/spawn_setup.hpp"
#include "platform/unique_fd.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zelmo::platform {
namespace {

constexpr std::chrono::milliseconds POLL_INTERVAL{20};
// Only the last 4096 bytes survive: after 10000 bytes, bytes 5904 to 9999 are kept.
constexpr std::size_t KEPT_ERROR_OUTPUT = 4096;

// Moves what the pipe holds into `kept`, keeping only its end.
void drain(int fd, std::string& kept) {
  std::array<char, 4096> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    // The pipe is non-blocking, so an empty pipe (-1 with EAGAIN) ends this drain just as end of
    // stream (0) does.
    if (n <= 0) return;
    kept.append(buffer.data(), static_cast<std::size_t>(n));
    if (kept.size() > KEPT_ERROR_OUTPUT) kept.erase(0, kept.size() - KEPT_ERROR_OUTPUT);
  }
}

}  // namespace

Result<BoundedRunOutcome> run_within(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                     std::chrono::milliseconds bound) {
  std::array<int, 2> pipe_ends{};
  // O_CLOEXEC keeps both ends out of the child; the copy that dup2 makes on descriptor 2 does not
  // carry the flag, so the child still writes there.
  if (::pipe2(pipe_ends.data(), O_CLOEXEC | O_NONBLOCK) != 0) return fail(errno_message(errno));
  UniqueFd read_end(pipe_ends[0]);
  UniqueFd write_end(pipe_ends[1]);

  const std::string program_text = program.string();
  auto argv = argument_vector(program_text, arguments);

  SpawnSetup setup;
  posix_spawn_file_actions_addopen(setup.actions(), 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(setup.actions(), 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(setup.actions(), write_end.get(), 2);

  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, program_text.c_str(), setup.actions(), setup.attributes(), argv.data(), environ);
  if (error != 0) return fail(program_text + ": " + errno_message(error));
  // The parent closes its own write end after the spawn; the child holds the only writer from
  // here.
  write_end.reset();

  BoundedRunOutcome outcome;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  for (;;) {
    drain(read_end.get(), outcome.error_output);
    const pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return fail(program_text + ": " + errno_message(errno));
    // The deadline is checked only after waitpid found the child still running, so a child that
    // ends in time is never counted as timed out.
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      outcome.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(POLL_INTERVAL);
  }
  // A last drain picks up what the child wrote between the previous drain and its end.
  drain(read_end.get(), outcome.error_output);
  // exit_code stays empty when the child was killed for time or ended by a signal.
  if (!outcome.timed_out && WIFEXITED(status)) outcome.exit_code = WEXITSTATUS(status);
  return outcome;
}

}  // namespace zelmo::platform
