// One shell per session: the first claim holds the session, a later one hands over and the
// first presents its window; a dead shell's lock and socket never block a start; a peer
// that sends anything but the one request, or runs as another user, is not acted upon.
#include "shell/single_instance.hpp"

#include "fake_app.hpp"
#include "unprivileged_child.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <thread>

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) / ("zelmo-instance-" + std::to_string(::getpid()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::unique_ptr<SessionInstance> claim_first() {
    auto claim = claim_session(folder_, 300ms);
    EXPECT_TRUE(claim) << claim.error().message;
    auto* first = claim ? std::get_if<std::unique_ptr<SessionInstance>>(&*claim) : nullptr;
    EXPECT_TRUE(first != nullptr && *first != nullptr);
    return first ? std::move(*first) : nullptr;
  }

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

  fs::path folder_;
};

TEST_F(SingleInstanceTest, ALaterStartHandsOverAndTheFirstPresentsItsWindow) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  std::atomic<int> presented{0};
  first->answer_later_starts([&] { ++presented; });

  for (int start = 1; start <= 2; ++start) {
    auto later = claim_session(folder_, 5s);
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
    EXPECT_EQ(presented.load(), start);
  }
  EXPECT_EQ(fs::status(folder_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder_ / "instance.sock").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(SingleInstanceTest, AShellThatHoldsTheLockButNeverAnswersIsReportedNotRunBeside) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  auto later = claim_session(folder_, 300ms);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(*later));
}

TEST_F(SingleInstanceTest, OnlyTheOneRequestIsActedUpon) {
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

TEST_F(SingleInstanceTest, ADeadShellsLockAndSocketDoNotBlockTheNextStart) {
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

TEST_F(SingleInstanceTest, AStopTakesEffectAtOnceAndTheNextStartBecomesTheSessionsShell) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  first->answer_later_starts([] {});
  first->stop();
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "instance.sock")));
  // A restart of an ending shell must not be turned away while the old process finishes.
  auto later = claim_session(folder_, 200ms);
  ASSERT_TRUE(later);
  EXPECT_TRUE(std::holds_alternative<std::unique_ptr<SessionInstance>>(*later));
}

TEST_F(SingleInstanceTest, AFolderOpenToOthersIsClosedAndOneOfAnotherUserRefused) {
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

TEST_F(SingleInstanceTest, ARequestFromAnotherUserIsIgnored) {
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

TEST(PresentShellWindow, PresentsTheMainWindowElseTheSplash) {
  struct Case {
    std::vector<std::string> windows;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {{"splash", "main"}, {"present:main"}},
      {{"splash"}, {"present:splash"}},
      {{}, {}},
  };
  for (const auto& c : cases) {
    auto fake = std::make_shared<testing::FakeApp>();
    for (const auto& window : c.windows) fake->add_existing_window(window);
    present_shell_window(framework::AppHandle(fake));
    EXPECT_EQ(fake->record().calls, c.calls);
  }
}

}  // namespace
}  // namespace zelmo::shell
