#include "platform/local_clock.hpp"

#include <cerrno>
#include <ctime>

namespace zelmo::platform {

Result<std::chrono::minutes> local_minute_of_day(std::chrono::system_clock::time_point moment) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(moment);
  std::tm local{};
  // localtime_r reads TZ and /etc/localtime as the rest of the system does.
  if (::localtime_r(&seconds, &local) == nullptr) return fail(errno_message(errno));
  return std::chrono::minutes(local.tm_hour * 60 + local.tm_min);
}

}  // namespace zelmo::platform
