#include "framework/state_registry.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace zelmo::framework {
namespace {

struct Slot {
  int value = 0;
};

TEST(StateRegistry, KeepsOneValuePerTypeAndTheFirstRegistrationWins) {
  StateRegistry registry;
  EXPECT_EQ(registry.try_get<Slot>(), nullptr);

  auto first = std::make_shared<Slot>(Slot{1});
  EXPECT_TRUE(registry.manage(first));
  EXPECT_FALSE(registry.manage(std::make_shared<Slot>(Slot{2})));
  EXPECT_EQ(registry.try_get<Slot>(), first);

  // Another type is independent, and the same object is shared, not copied.
  EXPECT_EQ(registry.try_get<std::string>(), nullptr);
  EXPECT_TRUE(registry.manage(std::make_shared<std::string>("x")));
  registry.try_get<Slot>()->value = 7;
  EXPECT_EQ(first->value, 7);
}

TEST(StateRegistry, ConcurrentRegistrationsLetExactlyOneWin) {
  StateRegistry registry;
  std::atomic<int> winners = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] {
      if (registry.manage(std::make_shared<Slot>(Slot{i}))) ++winners;
      EXPECT_NE(registry.try_get<Slot>(), nullptr);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(winners.load(), 1);
}

}  // namespace
}  // namespace zelmo::framework
