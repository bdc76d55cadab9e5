#include "platform/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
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

class SpawnActions {
 public:
  SpawnActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  ~SpawnActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  bool ok() const { return ok_; }
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttributes {
 public:
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  bool ok() const { return ok_; }
  posix_spawnattr_t* get() { return &attributes_; }

 private:
  posix_spawnattr_t attributes_{};
  bool ok_ = false;
};

}  // namespace

Result<SpawnedChild> spawn_child(const SpawnRequest& request) {
  Pipe in = ZELMO_TRY(make_pipe());
  Pipe out = ZELMO_TRY(make_pipe());
  Pipe err = ZELMO_TRY(make_pipe());

  SpawnActions actions;
  SpawnAttributes attributes;
  if (!actions.ok() || !attributes.ok()) return fail("unable to prepare the process: " + errno_message(ENOMEM));

  int rc = ::posix_spawn_file_actions_adddup2(actions.get(), in.read_end.get(), STDIN_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), out.write_end.get(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), err.write_end.get(), STDERR_FILENO);
  // Whatever this process holds open without close-on-exec (toolkit sockets, files of
  // libraries) stays out of the service.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
  if (rc == 0 && !request.working_directory.empty())
    rc = ::posix_spawn_file_actions_addchdir_np(actions.get(), request.working_directory.c_str());

  sigset_t empty_mask;
  sigset_t all_signals;
  sigemptyset(&empty_mask);
  sigfillset(&all_signals);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(attributes.get(), &empty_mask);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(attributes.get(), &all_signals);
  if (rc == 0)
    rc = ::posix_spawnattr_setflags(attributes.get(), static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
  if (rc != 0) return fail("unable to prepare the process: " + errno_message(rc));

  const std::string program = request.executable.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : request.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& entry : request.environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = 0;
  rc = ::posix_spawn(&pid, program.c_str(), actions.get(), attributes.get(), argv.data(), envp.data());
  if (rc != 0) return fail(program + ": " + errno_message(rc));

  // The child's ends close here, so end of stream arrives when the child (and whatever
  // inherited them from it) lets go of them.
  return SpawnedChild{std::make_shared<ChildProcess>(pid), std::move(in.write_end), std::move(out.read_end),
                      std::move(err.read_end)};
}

Result<std::optional<int>> ChildProcess::wait() {
  // Wait without reaping first: as long as the child is a zombie its id can't be reused,
  // so kill() stays harmless until reaped_ is set under the lock.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail("waiting for the process failed: " + errno_message(errno));
  }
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
  if (!reaped_) ::kill(pid_, SIGKILL);
}

Result<std::size_t> read_some(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(errno_message(errno));
  }
}

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) out.emplace_back(*entry);
  return out;
}

}  // namespace zelmo::platform
