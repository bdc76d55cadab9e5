#pragma once
// When the shell starts the service again or reloads the main window, and when it gives up.

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>

namespace zelmo::shell {

using RecoveryClockType = std::chrono::steady_clock;
using RecoveryTime = RecoveryClockType::time_point;
using RecoveryDuration = RecoveryClockType::duration;

// The moments of recent happenings, within a window that slides with the clock.
class RecentMoments {
 public:
  explicit RecentMoments(RecoveryDuration window) : window_(window) {}
  void add(RecoveryTime at) { moments_.push_back(at); }
  // How many lie within the window ending at `now` (less than `window` before it).
  std::size_t count(RecoveryTime now);

 private:
  RecoveryDuration window_;
  std::deque<RecoveryTime> moments_;
};

// The service: up to 5 restarts within 10 minutes, waiting 1 s, 2 s, 4 s... before each one
// (doubling with every restart still within the window).
class ServiceRestartBudget {
 public:
  static constexpr std::size_t MAX_RESTARTS = 5;
  static constexpr RecoveryDuration WINDOW = std::chrono::minutes(10);
  static constexpr RecoveryDuration FIRST_DELAY = std::chrono::seconds(1);

  // The wait before the next restart, or none: the budget is spent, stop trying.
  std::optional<RecoveryDuration> next_delay(RecoveryTime now);
  // A restart was made at `at`.
  void restarted(RecoveryTime at) { restarts_.add(at); }
  std::size_t restarts_in_window(RecoveryTime now) { return restarts_.count(now); }

 private:
  RecentMoments restarts_{WINDOW};
};

// The main window's web content: reloaded after an end, unless it is the 3rd within a minute.
class WebContentBudget {
 public:
  static constexpr std::size_t MAX_ENDS = 3;
  static constexpr RecoveryDuration WINDOW = std::chrono::minutes(1);

  // Records an end at `now`; whether the page may be reloaded once more.
  bool reload_after_end(RecoveryTime now);

 private:
  RecentMoments ends_{WINDOW};
};

}  // namespace zelmo::shell
