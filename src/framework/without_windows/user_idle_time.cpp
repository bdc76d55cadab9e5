// Without a window back end there is no session input to watch: the idle time is unknown.
#include "framework/user_idle_time.hpp"

namespace zelmo::framework {

std::optional<std::chrono::milliseconds> user_idle_time() { return std::nullopt; }

}  // namespace zelmo::framework
