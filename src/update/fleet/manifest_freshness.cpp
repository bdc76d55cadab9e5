/*
 * Parses the fixed-width HTTP date and applies the expiry rule: judge_freshness checks the expiry
 * against the till's clock first and consults the server's time only for an expired manifest.
 * describe_offset states an offset's size in days, hours or minutes.
 */
#include "update/fleet/manifest_freshness.hpp"

#include <array>
#include <cstdlib>

namespace zelmo::update {
namespace {

// Accepts one to four ASCII digits and no sign. Callers pass fixed-width slices, so " 6" fails.
std::optional<int> two_or_four_digits(std::string_view text) {
  if (text.empty() || text.size() > 4) return std::nullopt;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  using namespace std::chrono;
  // "Www, DD Mmm YYYY HH:MM:SS GMT": 29 characters, fixed positions.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  constexpr std::array<std::string_view, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  unsigned month = 0;
  while (month < months.size() && months[month] != text.substr(8, 3)) ++month;
  const auto day_number = two_or_four_digits(text.substr(5, 2));
  const auto year_number = two_or_four_digits(text.substr(12, 4));
  const auto hour = two_or_four_digits(text.substr(17, 2));
  const auto minute = two_or_four_digits(text.substr(20, 2));
  const auto second = two_or_four_digits(text.substr(23, 2));
  if (month == months.size() || !day_number || !year_number || !hour || !minute || !second || *hour > 23 ||
      *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  const year_month_day date(year(*year_number), std::chrono::month(month + 1),
                            day(static_cast<unsigned>(*day_number)));
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second);
}

Freshness judge_freshness(std::optional<std::chrono::sys_seconds> expires, std::chrono::sys_seconds till_now,
                          std::optional<std::chrono::sys_seconds> server_now) {
  Freshness freshness;
  // The offset is recorded whenever the server's time is known, even for a fresh manifest.
  if (server_now) freshness.till_clock_offset = till_now - *server_now;
  if (!expires || till_now < *expires) return freshness;
  const bool clocks_disagree =
      freshness.till_clock_offset && std::chrono::abs(*freshness.till_clock_offset) > CLOCK_DISAGREEMENT;
  // Expiry 10:00, till at 13:00 the next day, server at 09:00: the offset is 28 h, over 24 h, and
  // the server is before the expiry, so FreshByServer. An offset of exactly 24 h still counts as
  // agreement.
  freshness.verdict = clocks_disagree && *server_now < *expires ? Freshness::Verdict::FreshByServer
                                                                : Freshness::Verdict::Expired;
  return freshness;
}

std::string describe_offset(std::chrono::seconds offset) {
  using namespace std::chrono;
  const auto size = abs(offset);
  // The sign is dropped and counts round down: 47 h reads "47 h", 119 min reads "119 min" and 90 s
  // reads "1 min".
  if (size >= days(2)) return std::to_string(duration_cast<days>(size).count()) + " d\xC3\xAD" "as";
  if (size >= hours(2)) return std::to_string(duration_cast<hours>(size).count()) + " h";
  return std::to_string(duration_cast<minutes>(size).count()) + " min";
}

}  // namespace zelmo::update
