// The session's idle time on Windows: the tick of the last keyboard, pointer or touch input.
#include "framework/user_idle_time.hpp"

#include <windows.h>

namespace zelmo::framework {

std::optional<std::chrono::milliseconds> user_idle_time() {
  LASTINPUTINFO last{};
  last.cbSize = sizeof last;
  if (!GetLastInputInfo(&last)) return std::nullopt;
  // Both are 32-bit tick counts: the unsigned difference is right across their wrap.
  const DWORD idle = GetTickCount() - last.dwTime;
  return std::chrono::milliseconds(idle);
}

}  // namespace zelmo::framework
