#pragma once
// RFC 3339 date-time check for the manifest's "pub_date": full date, "T", full time with
// optional fraction, and a time-zone offset or "Z" (no local times).

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zelmo::update {

bool is_rfc3339_date_time(std::string_view text);

// The moment an RFC 3339 date-time names (fraction dropped, a leap second counted as the
// next one); none when is_rfc3339_date_time refuses the text.
std::optional<std::chrono::sys_seconds> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ".
std::string format_rfc3339_utc(std::chrono::sys_seconds moment);

}  // namespace zelmo::update
