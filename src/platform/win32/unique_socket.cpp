/*
 * Closes the held socket unless it is NONE, then owns the given one.
 */
#include "platform/unique_socket.hpp"

#include <winsock2.h>

namespace zelmo {

void UniqueSocket::reset(Value socket) noexcept {
  if (socket_ != NONE) ::closesocket(static_cast<SOCKET>(socket_));
  socket_ = socket;
}

}  // namespace zelmo
