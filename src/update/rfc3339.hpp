#pragma once
// RFC 3339 date-time check for the manifest's "pub_date": full date, "T", full time with
// optional fraction, and a time-zone offset or "Z" (no local times).

#include <string_view>

namespace zelmo::update {

bool is_rfc3339_date_time(std::string_view text);

}  // namespace zelmo::update
