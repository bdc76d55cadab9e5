/*
 * Closes any Windows handle it holds, then owns the given one instead.
 */
#include "platform/unique_fd.hpp"

#include <windows.h>

namespace zelmo {

void UniqueFd::reset(NativeHandle fd) noexcept {
  if (*this) ::CloseHandle(reinterpret_cast<HANDLE>(fd_));
  fd_ = fd;
}

}  // namespace zelmo
