#include "platform/child_process.hpp"

#include "platform/posix/spawn_setup.hpp"

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace zelmo::platform {
namespace {

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Keeps pipe ends off 0, 1 and 2: a parent started with a closed standard stream would
// otherwise get one of those numbers back, and dup2 onto itself keeps close-on-exec set.
Result<UniqueFd> above_standard_streams(UniqueFd fd) {
  if (fd.get() > 2) return fd;
  const int moved = ::fcntl(fd.get(), F_DUPFD_CLOEXEC, 3);
  if (moved < 0) return fail("unable to create a pipe: " + errno_message(errno));
  return UniqueFd(moved);
}

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("unable to create a pipe: " + errno_message(errno));
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  return Pipe{ZELMO_TRY(above_standard_streams(std::move(read_end))),
              ZELMO_TRY(above_standard_streams(std::move(write_end)))};
}

// Everything the child does between fork and exec, prepared beforehand: after fork only
// system calls that are safe in a copy of a many-threaded process run there.
struct ChildPlan {
  const char* program;
  char* const* argv;
  char* const* envp;
  const char* working_directory;  // null: stay
  int stdin_fd, stdout_fd, stderr_fd;
  int report_fd;  // close-on-exec; carries the errno of a failed step
  pid_t parent;
};

[[noreturn]] void fail_in_child(int report_fd, int error_number) {
  ssize_t ignored = ::write(report_fd, &error_number, sizeof error_number);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Its own process group, so stopping it ends whatever it started too.
  if (::setpgid(0, 0) != 0) fail_in_child(plan.report_fd, errno);
  // Killed when the starting thread ends, however it ends. SIGKILL, as any other stop of
  // the service: it can't be caught or ignored, and the service gets no request to stop.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) fail_in_child(plan.report_fd, errno);
  // The parent may have died before the line above took effect.
  if (::getppid() != plan.parent) ::_exit(127);
  if (::dup2(plan.stdin_fd, STDIN_FILENO) < 0 || ::dup2(plan.stdout_fd, STDOUT_FILENO) < 0 ||
      ::dup2(plan.stderr_fd, STDERR_FILENO) < 0) {
    fail_in_child(plan.report_fd, errno);
  }
  // Whatever this process holds open without close-on-exec (toolkit sockets, files of
  // libraries) stays out of the child; the report pipe closes at exec by itself.
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    // Kernels before 5.11 lack the flag: mark each descriptor the limit allows.
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) fail_in_child(plan.report_fd, errno);
    const rlim_t highest = limit.rlim_cur == RLIM_INFINITY ? 65536 : limit.rlim_cur;
    for (rlim_t fd = 3; fd < highest; ++fd) ::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
  }
  if (plan.working_directory != nullptr && ::chdir(plan.working_directory) != 0) fail_in_child(plan.report_fd, errno);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
    ::sigaction(signal_number, &default_action, nullptr);  // numbers glibc keeps for itself fail: fine
  }
  sigset_t empty_mask;
  sigemptyset(&empty_mask);
  ::sigprocmask(SIG_SETMASK, &empty_mask, nullptr);
  ::execve(plan.program, plan.argv, plan.envp);
  fail_in_child(plan.report_fd, errno);
}

// Blocks every signal of the calling thread while it lives, so no handler of this process
// runs in the forked copy before it has reset them.
class SignalsBlocked {
 public:
  SignalsBlocked() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &saved_);
  }
  ~SignalsBlocked() { ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
  SignalsBlocked(const SignalsBlocked&) = delete;
  SignalsBlocked& operator=(const SignalsBlocked&) = delete;

 private:
  sigset_t saved_{};
};

// The errno the child reported, or none once exec succeeded (the pipe closed empty).
Result<std::optional<int>> read_child_report(const UniqueFd& report) {
  int error_number = 0;
  for (;;) {
    const ssize_t n = ::read(report.get(), &error_number, sizeof error_number);
    if (n == 0) return std::optional<int>();
    if (n == static_cast<ssize_t>(sizeof error_number)) return std::optional<int>(error_number);
    if (n < 0 && errno == EINTR) continue;
    return fail("unable to start the process: " + errno_message(n < 0 ? errno : EIO));
  }
}

}  // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
  Pipe in = ZELMO_TRY(make_pipe());
  Pipe out = ZELMO_TRY(make_pipe());
  Pipe err = ZELMO_TRY(make_pipe());
  Pipe report = ZELMO_TRY(make_pipe());

  const std::string program = request.executable.string();
  auto argv = argument_vector(program, request.arguments);
  std::vector<char*> envp;
  for (const auto& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  const ChildPlan plan{
      .program = program.c_str(),
      .argv = argv.data(),
      .envp = envp.data(),
      .working_directory = request.working_directory.empty() ? nullptr : request.working_directory.c_str(),
      .stdin_fd = in.read_end.get(),
      .stdout_fd = out.write_end.get(),
      .stderr_fd = err.write_end.get(),
      .report_fd = report.write_end.get(),
      .parent = ::getpid(),
  };

  pid_t pid = 0;
  {
    const SignalsBlocked blocked;
    pid = ::fork();
    if (pid == 0) run_child(plan);
  }
  if (pid < 0) return fail(program + ": " + errno_message(errno));
  // Also set from here, so a kill of the group right after this returns finds it.
  (void)::setpgid(pid, pid);
  report.write_end.reset();
  auto reported = read_child_report(report.read_end);
  if (!reported || *reported) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!reported) return std::unexpected(reported.error());
    return fail(program + ": " + errno_message(**reported));
  }

  // The child's ends close here, so end of stream arrives when the child (and whatever
  // inherited them from it) lets go of them.
  return SpawnedChild{std::make_shared<ChildProcess>(pid), std::move(in.write_end), std::move(out.read_end),
                      std::move(err.read_end)};
}

Result<std::optional<int>> ChildProcess::wait(const std::function<void()>& before_reaping) {
  // Wait without reaping first: as long as the child is a zombie its id can't be reused,
  // so kill() stays harmless until reaped_ is set under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail("waiting for the process failed: " + errno_message(errno));
  }
  if (before_reaping) before_reaping();
  std::scoped_lock lock(mutex_);
  int status = 0;
  pid_t reaped = 0;
  do {
    reaped = ::waitpid(pid_, &status, 0);
  } while (reaped < 0 && errno == EINTR);
  if (reaped < 0) return fail("waiting for the process failed: " + errno_message(errno));
  reaped_ = true;
  if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
  return std::optional<int>();
}

void ChildProcess::kill() {
  std::scoped_lock lock(mutex_);
  // The group's id is the child's own, which stays taken while the child is a zombie.
  if (!reaped_) ::kill(-pid_, SIGKILL);
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(errno_message(errno));
  }
}

Result<ReadCancel> ReadCancel::make() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return fail("unable to create a pipe: " + errno_message(errno));
  return ReadCancel(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

void ReadCancel::cancel() const {
  // One byte, never read: the read end stays readable for every reader from now on.
  const char byte = 1;
  while (::write(write_end_.get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

Result<std::optional<std::size_t>> read_some(int fd, std::span<char> buffer, const ReadCancel& cancel) {
  std::array<pollfd, 2> watched{pollfd{fd, POLLIN, 0}, pollfd{cancel.signal_handle(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(watched.data(), watched.size(), -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return fail(errno_message(errno));
    }
    if (watched[1].revents != 0) return std::optional<std::size_t>();
    if (watched[0].revents != 0) return read_some(fd, buffer);
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

}  // namespace zelmo::platform
