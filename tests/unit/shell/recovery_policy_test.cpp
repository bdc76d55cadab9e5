// How long the shell waits before starting the service again, and when it stops trying;
// when a page whose web process ended is reloaded and when that stops.
#include "shell/recovery/recovery_policy.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zelmo::shell {
namespace {

using namespace std::chrono_literals;

const RecoveryTime T0{};

// Restarting as soon as the budget allows: 1 s, 2 s, 4 s, 8 s, 16 s, then no more.
TEST(ServiceRestartBudget, DoublesTheWaitAndStopsAfterFiveRestartsWithinTenMinutes) {
  ServiceRestartBudget budget;
  RecoveryTime now = T0;
  std::vector<RecoveryDuration> waits;
  while (const auto delay = budget.next_delay(now)) {
    now += *delay;
    budget.restarted(now);
    waits.push_back(*delay);
    now += 2s;  // up, then down again
  }
  EXPECT_EQ(waits, (std::vector<RecoveryDuration>{1s, 2s, 4s, 8s, 16s}));
}

TEST(ServiceRestartBudget, RestartsOlderThanTenMinutesNoLongerCount) {
  struct Case {
    const char* name;
    std::vector<RecoveryDuration> restarts;  // after T0
    RecoveryDuration now;
    std::optional<RecoveryDuration> expected;
  };
  const std::vector<Case> cases = {
      {"none yet", {}, 0s, 1s},
      {"one a moment ago", {0s}, 5s, 2s},
      {"one just under ten minutes ago", {0s}, 10min - 1ms, 2s},
      {"one exactly ten minutes ago", {0s}, 10min, 1s},
      {"five within the window", {0s, 1min, 2min, 3min, 4min}, 9min, std::nullopt},
      {"five, the first just out of the window", {0s, 1min, 2min, 3min, 4min}, 10min, 16s},
      {"five spread over an hour", {0s, 15min, 30min, 45min, 60min}, 61min, 2s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ServiceRestartBudget budget;
    for (const auto at : c.restarts) budget.restarted(T0 + at);
    EXPECT_EQ(budget.next_delay(T0 + c.now), c.expected);
  }
}

TEST(WebContentBudget, TheThirdEndWithinAMinuteGivesUp) {
  struct Case {
    const char* name;
    std::vector<RecoveryDuration> ends;
    std::vector<bool> reloads;
  };
  const std::vector<Case> cases = {
      {"one end", {0s}, {true}},
      {"three in a minute", {0s, 10s, 59s}, {true, true, false}},
      {"three spread over more than a minute", {0s, 30s, 60s}, {true, true, true}},
      {"a quiet minute in between", {0s, 1s, 70s, 71s}, {true, true, true, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WebContentBudget budget;
    std::vector<bool> reloads;
    for (const auto at : c.ends) reloads.push_back(budget.reload_after_end(T0 + at));
    EXPECT_EQ(reloads, c.reloads);
  }
}

}  // namespace
}  // namespace zelmo::shell
