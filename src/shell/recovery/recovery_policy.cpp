/*
 * Sliding-window counts of recent restarts and page ends decide how long to wait before a restart,
 * and when to give up.
 */
#include "shell/recovery/recovery_policy.hpp"

namespace zelmo::shell {

std::size_t RecentMoments::count(RecoveryTime now) {
  while (!moments_.empty() && now - moments_.front() >= window_) moments_.pop_front();
  return moments_.size();
}

std::optional<RecoveryDuration> ServiceRestartBudget::next_delay(RecoveryTime now) {
  const std::size_t recent = restarts_.count(now);
  if (recent >= MAX_RESTARTS) return std::nullopt;
  // Doubles per recent restart: 0 recent gives 1 s, 2 gives 4 s, 4 gives 16 s; at 5 the budget is
  // spent.
  return FIRST_DELAY * (1 << recent);
}

bool WebContentBudget::reload_after_end(RecoveryTime now) {
  ends_.add(now);
  return ends_.count(now) < MAX_ENDS;
}

}  // namespace zelmo::shell
