// Splash start-up bench: starts a program, waits for its "load-finished <ns>" line on
// standard error, and reports the time from just before exec to that line's moment and the
// program's resident set size right then. One run per call; splash_startup.sh repeats it
// for zelmo-pos and for the bare WebKitGTK peer and prints medians and ratios.
//
//   splash_startup PROGRAM [ARG...]     (environment passed through; stdout: one line)
//   -> "load_ms=<ms> rss_kib=<KiB>"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <csignal>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

long rss_kib(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return 1;
  const long long started = now_ns();
  const pid_t pid = fork();
  if (pid == 0) {
    setpgid(0, 0);
    dup2(pipe_fds[1], STDERR_FILENO);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    execv(argv[1], argv + 1);
    _exit(127);
  }
  close(pipe_fds[1]);

  std::string buffer;
  long long finished = -1;
  long rss = -1;
  const long long deadline = started + 60'000'000'000LL;
  while (finished < 0 && now_ns() < deadline) {
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (poll(&fd, 1, 1000) <= 0) continue;
    char chunk[4096];
    const ssize_t got = read(pipe_fds[0], chunk, sizeof chunk);
    if (got <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(got));
    for (std::size_t end; finished < 0 && (end = buffer.find('\n')) != std::string::npos; buffer.erase(0, end + 1)) {
      const std::string line = buffer.substr(0, end);
      if (line.rfind("load-finished ", 0) == 0) {
        rss = rss_kib(pid);
        finished = std::stoll(line.substr(14));
      }
    }
  }
  kill(-pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  if (finished < 0) {
    std::fprintf(stderr, "splash_startup: %s never reported load-finished\n", argv[1]);
    return 1;
  }
  std::printf("load_ms=%.1f rss_kib=%ld\n", static_cast<double>(finished - started) / 1e6, rss);
  return 0;
}
