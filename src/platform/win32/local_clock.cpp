#include "platform/local_clock.hpp"

#include <ctime>

namespace zelmo::platform {

Result<std::chrono::minutes> local_minute_of_day(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  // The C run time's conversion follows the system's time zone setting.
  if (::localtime_s(&local, &seconds) != 0) return fail("the time could not be converted to local time");
  return std::chrono::minutes(local.tm_hour * 60 + local.tm_min);
}

}  // namespace zelmo::platform
