// The process's standard streams and signals at start and at the end. Each case runs in a
// child process of its own, since it changes process-wide state or ends the process.
#include "platform/fatal.hpp"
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

bool is_dev_null(int fd) {
  struct stat null_device {};
  struct stat opened {};
  return ::stat("/dev/null", &null_device) == 0 && ::fstat(fd, &opened) == 0 && S_ISCHR(opened.st_mode) &&
         opened.st_rdev == null_device.st_rdev;
}

TEST(ProcessStart, ClosedStandardStreamsGetDevNullAndLaterOpensStayAbove) {
  const std::vector<std::vector<int>> closed_sets = {{0, 1, 2}, {1}, {0, 2}, {2}, {0}};
  for (const auto& closed : closed_sets) {
    const auto status = run_in_child(
        [&] {
          for (const int fd : closed) ::close(fd);
          fill_closed_standard_streams();
          for (const int fd : closed) {
            if (!is_dev_null(fd)) return 10 + fd;
          }
          const int later = ::socket(AF_UNIX, SOCK_STREAM, 0);
          return later > 2 ? 0 : 20;
        },
        60s);
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
        << "closed " << closed.size() << " stream(s) from " << closed.front() << ": status " << *status;
  }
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

TEST(ProcessEnd, AStandardOutputPipeNobodyReadsDoesNotHoldTheExitUp) {
  const auto status = run_in_child(
      [] {
        int fds[2];
        if (::pipe(fds) != 0) return 10;
        ::dup2(fds[1], STDOUT_FILENO);  // the read end stays open and is never read
        const int capacity = ::fcntl(fds[0], F_GETPIPE_SZ);
        std::thread([] {
          const std::string line(1000, 'x');
          for (;;) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fflush(stdout);
          }
        }).detach();
        // Once the pipe is (nearly) full the writer blocks inside the stream, holding its
        // lock; a page of the pipe may keep a few bytes unused.
        int queued = 0;
        while (queued < capacity - 8192) {
          std::this_thread::sleep_for(10ms);
          ::ioctl(fds[0], FIONREAD, &queued);
        }
        exit_process(7);
      },
      120s);
  ASSERT_TRUE(status.has_value()) << "the process did not end";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 7) << "status " << *status;
}

}  // namespace
}  // namespace zelmo::platform
