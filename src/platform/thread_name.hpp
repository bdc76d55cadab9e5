#pragma once
// Naming the calling thread, so debuggers, `top -H` and tests can tell it from the others.

#include <string_view>

namespace zelmo::platform {

// Gives the calling thread `name` (cut to what the system keeps: 15 bytes on Linux).
// A name the system refuses leaves the thread as it was.
void name_this_thread(std::string_view name);

}  // namespace zelmo::platform
