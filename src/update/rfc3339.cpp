/*
 * Parses and prints RFC 3339 timestamps. parse_rfc3339 reads the text left to right through a
 * Cursor, checking each field's range (days against the month, with leap years) and requiring the
 * text to end after the zone. Fractions of a second are accepted and dropped, and the result is
 * converted to UTC seconds. format_rfc3339_utc prints whole seconds with a Z zone.
 */
#include "update/rfc3339.hpp"

#include <cstdio>
#include <optional>

namespace zelmo::update {
namespace {

class Cursor {
 public:
  explicit Cursor(std::string_view text) : text_(text) {}

  // Reads exactly count digits or nothing, and the position moves only on success; with fewer
  // characters left, it fails before reading past the end.
  std::optional<int> digits(std::size_t count) {
    if (text_.size() - pos_ < count) return std::nullopt;
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    pos_ += count;
    return value;
  }

  bool literal(std::string_view choices) {
    if (pos_ >= text_.size() || choices.find(text_[pos_]) == std::string_view::npos) return false;
    ++pos_;
    return true;
  }

  // Consumes a run of digits and requires at least one; their value is discarded, so ".5" and
  // ".999" parse to the same second.
  bool fraction() {
    const std::size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  char peek() const { return pos_ < text_.size() ? text_[pos_] : '\0'; }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

int days_in_month(int year, int month) {
  constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Gregorian rule: 2024 and 2000 are leap years and 1900 is not, so February 1900 has 28 days.
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : days[month - 1];
}

}  // namespace

bool is_rfc3339_date_time(std::string_view text) { return parse_rfc3339(text).has_value(); }

std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text) {
  Cursor in(text);
  const auto year = in.digits(4);
  if (!year || !in.literal("-")) return std::nullopt;
  const auto month = in.digits(2);
  if (!month || *month < 1 || *month > 12 || !in.literal("-")) return std::nullopt;
  const auto day = in.digits(2);
  if (!day || *day < 1 || *day > days_in_month(*year, *month)) return std::nullopt;
  if (!in.literal("Tt")) return std::nullopt;
  const auto hour = in.digits(2);
  if (!hour || *hour > 23 || !in.literal(":")) return std::nullopt;
  const auto minute = in.digits(2);
  if (!minute || *minute > 59 || !in.literal(":")) return std::nullopt;
  const auto second = in.digits(2);
  if (!second || *second > 60) return std::nullopt;  // 60: a leap second
  if (in.peek() == '.' && (!in.literal(".") || !in.fraction())) return std::nullopt;
  using namespace std::chrono;
  // A leap second is added as 60 plain seconds, so 23:59:60Z reads as 00:00:00 of the next day.
  const sys_seconds local = sys_days(year_month_day(std::chrono::year(*year), std::chrono::month(static_cast<unsigned>(*month)),
                                                    std::chrono::day(static_cast<unsigned>(*day)))) +
                            hours(*hour) + minutes(*minute) + seconds(*second);
  if (in.literal("Zz")) {
    if (!in.at_end()) return std::nullopt;
    return local;
  }
  // A positive offset means local time is ahead of UTC, so it is subtracted: 10:00:00+02:00 gives
  // 08:00:00Z, and 10:00:00-03:30 gives 13:30:00Z.
  const bool ahead = in.peek() == '+';
  if (!in.literal("+-")) return std::nullopt;
  const auto offset_hour = in.digits(2);
  if (!offset_hour || *offset_hour > 23 || !in.literal(":")) return std::nullopt;
  const auto offset_minute = in.digits(2);
  if (!offset_minute || *offset_minute > 59 || !in.at_end()) return std::nullopt;
  const minutes offset = hours(*offset_hour) + minutes(*offset_minute);
  return ahead ? local - offset : local + offset;
}

std::string format_rfc3339_utc(std::chrono::sys_seconds moment) {
  using namespace std::chrono;
  // floor, unlike truncation, keeps moments before 1970 on the right day, so the time of day is
  // always between 0 and 86399 seconds.
  const sys_days day = floor<days>(moment);
  const year_month_day date(day);
  const hh_mm_ss<seconds> time(moment - day);
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return text;
}

}  // namespace zelmo::update
