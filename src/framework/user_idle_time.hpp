#pragma once
// How long the person at the till has left keyboard, pointer and screen alone.

#include <chrono>
#include <optional>

namespace zelmo::framework {

// Time since the last input on the session's display; none when the display can't tell
// (no X display, no screen saver extension), which callers take as "someone may be there".
// Safe from any thread: it does not use the toolkit's own display connection.
std::optional<std::chrono::milliseconds> user_idle_time();

}  // namespace zelmo::framework
