#include "platform/unique_fd.hpp"

#include <unistd.h>

namespace zelmo {

// Closes the held descriptor, if any, before taking the new one. A negative value means none is
// held.
void UniqueFd::reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

}  // namespace zelmo
