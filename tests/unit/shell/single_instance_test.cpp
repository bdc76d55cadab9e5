// One shell per session, on every platform: the first claim holds the session, a later one
// hands over and the first presents its window; one that holds the session but never answers
// is reported; the answer waits for the UI, and a stuck UI leaves the later start without
// one; a stopped shell lets the next start become the session's shell at once.
#include "shell/single_instance.hpp"

#include "eventually.hpp"
#include "fake_app.hpp"
#include "platform/process_identity.hpp"
#include "single_instance_fixture.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace zelmo::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using SingleInstanceTest = testing::InstanceFolderTest;

TEST_F(SingleInstanceTest, ALaterStartHandsOverAndTheFirstPresentsItsWindow) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  std::atomic<int> presented{0};
  first->answer_later_starts([&] { ++presented; });

  for (int start = 1; start <= 2; ++start) {
    auto later = claim_session(folder_, 10s);
    ASSERT_TRUE(later) << later.error().message;
    EXPECT_TRUE(std::holds_alternative<HandedOver>(*later));
    EXPECT_EQ(presented.load(), start);
  }
}

TEST_F(SingleInstanceTest, AShellThatHoldsTheLockButNeverAnswersIsReportedNotRunBeside) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  auto later = claim_session(folder_, 300ms);
  ASSERT_TRUE(later) << later.error().message;
  EXPECT_TRUE(std::holds_alternative<NotAnswered>(*later));
}

TEST_F(SingleInstanceTest, AStuckUiLeavesALaterStartWithoutAnAnswerAndNamesTheStuckProcess) {
  auto fake = std::make_shared<testing::FakeApp>();
  fake->add_existing_window("main");
  fake->hold_main_thread();
  const framework::AppHandle app(fake);
  answer_later_starts(app, claim_first(), 300ms);

  auto later = claim_session(folder_, 300ms, 10s);
  ASSERT_TRUE(later) << later.error().message;
  const auto* silent = std::get_if<NotAnswered>(&*later);
  ASSERT_NE(silent, nullptr) << "a start handed over to a shell whose UI never ran the request";
  EXPECT_EQ(silent->running_process, platform::current_process_id());
  EXPECT_TRUE(fake->record().calls.empty());

  // Once the UI goes on, the window comes up and later starts hand over again.
  fake->release_main_thread();
  auto next = claim_session(folder_, 5s, 30s);
  ASSERT_TRUE(next) << next.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*next));
  stop_answering_later_starts(app);
}

TEST_F(SingleInstanceTest, TheAnswerWaitsUntilTheUiHasPresentedTheWindow) {
  auto fake = std::make_shared<testing::FakeApp>();
  fake->add_existing_window("main");
  fake->hold_main_thread();
  const framework::AppHandle app(fake);
  answer_later_starts(app, claim_first(), 60s);

  auto later = std::async(std::launch::async, [&] { return claim_session(folder_, 5s, 60s); });
  ASSERT_TRUE(testing::eventually([&] { return fake->held_presents() == 1; }, 60s));
  EXPECT_EQ(later.wait_for(0s), std::future_status::timeout) << "answered before the UI presented the window";
  fake->release_main_thread();
  auto claim = later.get();
  ASSERT_TRUE(claim) << claim.error().message;
  EXPECT_TRUE(std::holds_alternative<HandedOver>(*claim));
  EXPECT_EQ(fake->record().calls, std::vector<std::string>{"present:main"});
  stop_answering_later_starts(app);
}

TEST_F(SingleInstanceTest, AStopTakesEffectAtOnceAndTheNextStartBecomesTheSessionsShell) {
  auto first = claim_first();
  ASSERT_TRUE(first);
  first->answer_later_starts([] {});
  first->stop();
  // Nothing is left to connect to (on Windows a pipe has no file at all).
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder_ / "instance.sock")));
  // A restart of an ending shell must not be turned away while the old process finishes.
  EXPECT_TRUE(testing::holds_session(claim_session(folder_, 200ms)));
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
