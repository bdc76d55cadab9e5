// One shell per session, the Linux side: the folder and socket are the user's alone; a
// session folder that can't be used leaves the lock to the state folder; a dead shell's lock
// and socket never block a start; a peer that sends anything but the one request, or runs as
// another user, is not acted upon. The cases of every platform are in single_instance_test.cpp.
#include "shell/single_instance.hpp"

#include "single_instance_fixture.hpp"
#include "unprivileged_child.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class LinuxSingleInstance : public testing::InstanceFolderTest {
 protected:
  // A raw connection to the socket that sends `bytes`; returns what came back before the
  // running shell closed the connection.
  std::string talk(const std::string& bytes) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (folder_ / "instance.sock").c_str());
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
    // The running shell may already have closed a connection it does not answer.
    (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    std::string answer;
    char buffer[64];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return answer;
  }
};

// The session folder named by XDG_RUNTIME_DIR, made unusable in one way per case; the lock
// must then live in the state folder, and two starts must still meet there.
class UnusableSessionFolderTest : public LinuxSingleInstance {
 protected:
  void SetUp() override {
    LinuxSingleInstance::SetUp();
    saved_runtime_ = saved("XDG_RUNTIME_DIR");
    saved_state_ = saved("XDG_STATE_HOME");
  }
  void TearDown() override {
    set_immutable(runtime(), false);
    restore("XDG_RUNTIME_DIR", saved_runtime_);
    restore("XDG_STATE_HOME", saved_state_);
    LinuxSingleInstance::TearDown();
  }

  static std::optional<std::string> saved(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }

  // A folder that refuses new entries, as a read-only one does to an unprivileged owner.
  // Root ignores permission bits, so it gets the immutable attribute as well.
  static bool set_immutable(const fs::path& folder, bool on) {
    if (!fs::is_directory(fs::symlink_status(folder))) return false;
    if (::geteuid() != 0) return ::chmod(folder.c_str(), on ? 0500 : 0700) == 0;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
  }

  fs::path runtime() const { return folder_ / "run"; }
  fs::path state() const { return folder_ / "state"; }

  std::optional<std::string> saved_runtime_;
  std::optional<std::string> saved_state_;
};

TEST_F(UnusableSessionFolderTest, TheLockFallsBackToTheStateFolderAndTwoStartsStillMeet) {
  struct Case {
    std::string name;
    std::function<bool(const fs::path& runtime)> prepare;  // false: can't be made here
    std::optional<std::string> variable;                   // none: unset; else with "{}" for the folder
    bool runtime_used = false;
  };
  const auto folder_of_mode = [](fs::perms mode) {
    return [mode](const fs::path& runtime) {
      fs::create_directories(runtime);
      fs::permissions(runtime, mode);
      return true;
    };
  };
  const std::vector<Case> cases = {
      {"usable", folder_of_mode(fs::perms::owner_all), "{}", true},
      {"unset", folder_of_mode(fs::perms::owner_all), std::nullopt},
      {"relative", folder_of_mode(fs::perms::owner_all), "run"},
      {"missing", [](const fs::path&) { return true; }, "{}"},
      {"a file",
       [](const fs::path& runtime) {
         fs::create_directories(runtime.parent_path());
         std::ofstream(runtime) << "not a folder";
         return true;
       },
       "{}"},
      {"open to others", folder_of_mode(fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                        fs::perms::others_read | fs::perms::others_exec),
       "{}"},
      {"another user's",
       [&](const fs::path& runtime) {
         folder_of_mode(fs::perms::owner_all)(runtime);
         return ::geteuid() == 0 && ::chown(runtime.c_str(), 65534, 65534) == 0;
       },
       "{}"},
      {"read-only",
       [&](const fs::path& runtime) {
         folder_of_mode(fs::perms::owner_all)(runtime);
         return set_immutable(runtime, true);
       },
       "{}"},
  };
  const std::string identifier = "com.zelmo.pos.test";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    set_immutable(runtime(), false);
    fs::remove_all(folder_);
    fs::create_directories(state());
    if (!c.prepare(runtime())) {
      std::cerr << "case `" << c.name << "` can't be prepared on this machine (needs root)\n";
      continue;
    }
    ::setenv("XDG_STATE_HOME", state().c_str(), 1);
    if (!c.variable) ::unsetenv("XDG_RUNTIME_DIR");
    else ::setenv("XDG_RUNTIME_DIR", (*c.variable == "{}" ? runtime().string() : *c.variable).c_str(), 1);

    auto first = claim_user_session(identifier, 300ms);
    ASSERT_TRUE(first) << first.error().message;
    auto* instance = std::get_if<std::unique_ptr<SessionInstance>>(&*first);
    ASSERT_TRUE(instance != nullptr && *instance != nullptr) << "the first start did not become the session's shell";
    std::atomic<int> presented{0};
    (*instance)->answer_later_starts([&] { ++presented; });
    const fs::path lock = c.runtime_used ? runtime() / identifier / "instance.lock"
                                         : state() / identifier / "instance" / "instance.lock";
    EXPECT_TRUE(fs::exists(lock)) << lock;

    auto later = claim_user_session(identifier, 5s);
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
    EXPECT_EQ(presented.load(), 1);
    (*instance)->stop();
  }
}

TEST_F(LinuxSingleInstance, OnlyTheOneRequestIsActedUpon) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  std::atomic<int> presented{0};
  first->answer_later_starts([&] { ++presented; });
  for (const std::string request : {"", "present", "presentx\n", "PRESENT\n", "show\n"}) {
    SCOPED_TRACE(request);
    EXPECT_EQ(talk(request), "");
  }
  EXPECT_EQ(presented.load(), 0);
  EXPECT_EQ(talk("present\n"), "presented\n");
  EXPECT_EQ(presented.load(), 1);
}

TEST_F(LinuxSingleInstance, ADeadShellsLockAndSocketDoNotBlockTheNextStart) {
  // A shell killed outright: its lock is released by the kernel, its socket file stays.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto claim = claim_session(folder_, 300ms);
    const bool holds = claim && std::holds_alternative<std::unique_ptr<SessionInstance>>(*claim);
    if (!holds) ::_exit(3);
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the child did not hold the session";
  ASSERT_TRUE(fs::exists(fs::symlink_status(folder_ / "instance.sock")));

  auto next = claim_first();
  ASSERT_TRUE(next);
  next->answer_later_starts([] {});
  auto later = claim_session(folder_, 5s);
  ASSERT_TRUE(later);
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
}

TEST_F(LinuxSingleInstance, TheFolderAndTheSocketAreTheUsersAlone) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder_ / "instance.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LinuxSingleInstance, AFolderOpenToOthersIsClosedAndOneOfAnotherUserRefused) {
  fs::create_directories(folder_);
  fs::permissions(folder_, fs::perms::all);
  { auto first = claim_first(); }
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);

  if (::geteuid() != 0) GTEST_SKIP() << "giving the folder to another user needs root";
  ASSERT_EQ(::chown(folder_.c_str(), 65534, 65534), 0);
  auto claim = claim_session(folder_, 200ms);
  ASSERT_FALSE(claim);
  EXPECT_NE(claim.error().message.find("another user"), std::string::npos) << claim.error().message;
}

TEST_F(LinuxSingleInstance, ARequestFromAnotherUserIsIgnored) {
  if (::geteuid() != 0) GTEST_SKIP() << "connecting as another user needs root";
  auto first = claim_first();
  ASSERT_TRUE(first);
  std::atomic<int> presented{0};
  first->answer_later_starts([&] { ++presented; });
  // Only for this test: let another user reach the socket, to see the check of the peer.
  fs::permissions(folder_, fs::perms::all);
  fs::permissions(folder_ / "instance.sock", fs::perms::all);
  // The other user connects (a failed connect fails the test) and gets no answer.
  testing::run_in_child_as(testing::nobody(), [&] { EXPECT_EQ(talk("present\n"), ""); });
  EXPECT_EQ(presented.load(), 0);
  EXPECT_EQ(talk("present\n"), "presented\n");
}

}  // namespace
}  // namespace zelmo::shell
