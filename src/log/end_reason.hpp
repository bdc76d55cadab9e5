#pragma once
// Why this process is about to end, kept from the moment it is known (a failed start, the
// window loop's end, an installer taking over) until the log's last line says it.

#include <string>

namespace zelmo::log {

// Any thread. A later reason replaces an earlier one.
void note_end_reason(std::string reason);
// The reason noted last; empty when none was.
std::string noted_end_reason();

}  // namespace zelmo::log
