#pragma once
// The log's time stamps: UTC to the millisecond, with the date and time of day of the
// second computed once per second rather than once per line.

#include <chrono>
#include <cstdint>
#include <string>

namespace zelmo::log {

// "2026-12-16T06:51:19.123Z" in UTC.
std::string format_log_time(std::chrono::system_clock::time_point time);

// Appends the stamp of `time` to `out`, reusing the text of the second of the previous call.
class LogStamper {
 public:
  void append(std::string& out, std::chrono::system_clock::time_point time);

 private:
  std::int64_t stamped_second_ = -1;
  std::string stamp_;  // "2026-12-16T06:51:19." for stamped_second_
};

}  // namespace zelmo::log
