#pragma once
// The till's wall clock as a person there reads it: the time of day in the local time zone.

#include "platform/error.hpp"

#include <chrono>

namespace zelmo::platform {

// Minutes since local midnight (0 to 1439) at `moment`; fails when the moment can't be
// converted to local time.
Result<std::chrono::minutes> local_minute_of_day(std::chrono::system_clock::time_point moment);

}  // namespace zelmo::platform
