#include "framework/gtk/main_thread_queue.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace zelmo::framework::gtk {
namespace {

// The queue on a private main context that the test turns by hand.
class MainThreadQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { g_main_context_unref(context_); }

  void run_until_idle() {
    while (g_main_context_iteration(context_, FALSE)) {
    }
  }

  GMainContext* context_ = g_main_context_new();
  std::shared_ptr<MainThreadQueue> queue_ = MainThreadQueue::create(context_);
};

TEST_F(MainThreadQueueTest, RunsTasksInTheOrderTheyWerePosted) {
  std::vector<std::pair<int, int>> ran;  // (poster, sequence), touched only on this thread
  std::vector<std::thread> posters;
  for (int poster = 0; poster < 4; ++poster) {
    posters.emplace_back([&, poster] {
      for (int n = 0; n < 200; ++n) ASSERT_TRUE(queue_->post([&ran, poster, n] { ran.emplace_back(poster, n); }));
    });
  }
  // Tasks are taken while the posters are still posting.
  for (int turns = 0; turns < 50; ++turns) g_main_context_iteration(context_, FALSE);
  for (auto& poster : posters) poster.join();
  run_until_idle();

  ASSERT_EQ(ran.size(), 800u);
  std::vector<int> next(4, 0);
  for (const auto& [poster, n] : ran) EXPECT_EQ(n, next[poster]++) << "poster " << poster;
}

TEST_F(MainThreadQueueTest, ATaskPostedByATaskRunsAfterThoseAlreadyWaiting) {
  std::vector<std::string> ran;
  ASSERT_TRUE(queue_->post([&] {
    ran.push_back("a");
    ASSERT_TRUE(queue_->post([&] { ran.push_back("c"); }));
  }));
  ASSERT_TRUE(queue_->post([&] { ran.push_back("b"); }));
  EXPECT_TRUE(ran.empty()) << "posting must never run a task in place";
  run_until_idle();
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(MainThreadQueueTest, AClosedQueueRefusesRequestsAndDropsWaitingOnes) {
  bool ran = false;
  ASSERT_TRUE(queue_->post([&] { ran = true; }));
  queue_->close();
  const auto refused = queue_->post([] {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_FALSE(refused.error().message.empty());
  run_until_idle();
  EXPECT_FALSE(ran);
}

TEST_F(MainThreadQueueTest, KnowsItsMainThread) {
  EXPECT_TRUE(queue_->on_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = queue_->on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace
}  // namespace zelmo::framework::gtk
