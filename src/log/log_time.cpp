/*
 * Formats UTC log stamps: the second's date-and-time text, then three millisecond digits and a Z;
 * LogStamper caches that text so lines within one second reuse it.
 */
#include "log/log_time.hpp"

#include <cstdio>

namespace zelmo::log {
namespace {

using namespace std::chrono;

// "2026-12-16T06:51:19." for the second holding `time`.
std::string second_stamp(system_clock::time_point time) {
  const auto day = floor<days>(time);
  const year_month_day date{day};
  // Subtracting the day's start leaves the time of day, e.g. 06:51:19 in the example stamp.
  const hh_mm_ss clock{floor<seconds>(time - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return text;
}

void append_milliseconds(std::string& out, system_clock::time_point time) {
  // The double modulo keeps the remainder in 0..999 for times before the epoch, where % on a
  // negative count is negative.
  const auto ms = static_cast<unsigned>((duration_cast<milliseconds>(time.time_since_epoch()).count() % 1000 + 1000) % 1000);
  const char digits[4] = {static_cast<char>('0' + ms / 100), static_cast<char>('0' + ms / 10 % 10),
                          static_cast<char>('0' + ms % 10), 'Z'};
  out.append(digits, 4);
}

}  // namespace

std::string format_log_time(system_clock::time_point time) {
  std::string text = second_stamp(time);
  append_milliseconds(text, time);
  return text;
}

void LogStamper::append(std::string& out, system_clock::time_point time) {
  const auto second = floor<seconds>(time).time_since_epoch().count();
  // The cached second starts at -1, so the first call always builds the text.
  if (second != stamped_second_) {
    stamp_ = second_stamp(time);
    stamped_second_ = second;
  }
  out += stamp_;
  append_milliseconds(out, time);
}

}  // namespace zelmo::log
