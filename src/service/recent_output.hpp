#pragma once
// Keeping the service's last lines for the startup failure dialogs.

#include "service/service_state.hpp"

#include <string_view>

namespace zelmo::service {

// Adds the non-blank lines of `text` (split at line feeds, a carriage return right before
// a line feed dropped) and keeps the last MAX_LINES.
void append_recent_output(RecentOutput& recent_output, std::string_view text);

}  // namespace zelmo::service
