#pragma once
// When the next update check runs and whether now is inside the install window: plain
// arithmetic, apart from any clock.

#include "policy/administrator_policy.hpp"

#include <chrono>

namespace zelmo::update {

// How far the wait between two checks strays from the interval either way, so a fleet of
// tills started together does not ask the server at one moment: a tenth.
inline constexpr double CHECK_JITTER = 0.1;

// The wait until the next check: `interval` stretched by a factor between 1 - CHECK_JITTER
// and 1 + CHECK_JITTER, picked by `unit` (0 to 1, outside values clamped); at least a second.
std::chrono::milliseconds jittered_check_delay(std::chrono::seconds interval, double unit);

// Whether `minute_of_day` (0 to 1439, local time) falls inside the daily window; a window that
// passes midnight goes on into the next day.
bool inside_install_window(const policy::InstallWindow& window, std::chrono::minutes minute_of_day);

}  // namespace zelmo::update
