// The process's signals at start. Each case runs in a
// child process of its own, since it changes process-wide state or ends the process.
#include "platform/process_start.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace zelmo::platform {
namespace {

using namespace std::chrono_literals;

// Runs `body` in a child process (which ends with the code `body` returns) and returns its
// wait status, or none when it has not ended within `bound`; it is killed then.
std::optional<int> run_in_child(const std::function<int()>& body, std::chrono::seconds bound) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) _exit(body());
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

TEST(ProcessStart, AWriteToAPipeWithoutReaderFailsInEveryThreadInsteadOfKilling) {
  const auto status = run_in_child(
      [] {
        ignore_broken_pipes();
        int fds[2];
        if (::pipe(fds) != 0) return 10;
        ::close(fds[0]);
        int result = 0;
        int error = 0;
        std::thread([&] {
          result = static_cast<int>(::write(fds[1], "x", 1));
          error = errno;
        }).join();
        return result == -1 && error == EPIPE ? 0 : 11;
      },
      60s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status)) << "ended by signal " << (WIFSIGNALED(*status) ? WTERMSIG(*status) : 0);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

}  // namespace
}  // namespace zelmo::platform
