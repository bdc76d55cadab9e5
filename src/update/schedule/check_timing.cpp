/*
 * Plain timing arithmetic for the background checks: the jittered wait between two checks, and
 * whether a minute of the day falls inside the daily install window.
 */
#include "update/schedule/check_timing.hpp"

#include <algorithm>

namespace zelmo::update {

std::chrono::milliseconds jittered_check_delay(std::chrono::seconds interval, double unit) {
  const double clamped = std::clamp(unit, 0.0, 1.0);
  const double factor = 1.0 - CHECK_JITTER + 2.0 * CHECK_JITTER * clamped;
  const double milliseconds = std::chrono::duration<double, std::milli>(interval).count() * factor;
  return std::max(std::chrono::milliseconds(1000), std::chrono::milliseconds(static_cast<long long>(milliseconds)));
}

bool inside_install_window(const policy::InstallWindow& window, std::chrono::minutes minute_of_day) {
  constexpr long long DAY = 24 * 60;
  // Minutes since the window opened, wrapped into 0 to 1439: a start of 1320 (22:00) and a minute
  // of 60 give -1260, then 180.
  const long long since_start = ((minute_of_day.count() - window.start.count()) % DAY + DAY) % DAY;
  // A window of a whole day holds every minute.
  return since_start < std::min<long long>(window.length.count(), DAY) || window.length.count() >= DAY;
}

}  // namespace zelmo::update
