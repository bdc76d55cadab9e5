/*
 * Opens IPv4 TCP connections with a connect timeout, using a non-blocking connect that is switched
 * to blocking once it completes. After that, each receive is limited by SO_RCVTIMEO, set through
 * set_receive_timeout. receive_until_closed also checks an overall deadline after every read.
 * send_all writes until every byte is taken.
 */
#include "platform/tcp_stream.hpp"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>

namespace zelmo {
namespace {

Result<void> set_blocking(int fd) {
  // Clears only O_NONBLOCK and keeps the other status flags.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) < 0) return fail(errno_message(errno));
  return {};
}

// Waits until a non-blocking connect has finished, then reports its outcome.
Result<void> finish_connect(int fd, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  for (;;) {
    // Rounding up means 0.4 ms left becomes a 1 ms poll instead of an early timeout.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return fail(errno_message(ETIMEDOUT));
    pollfd entry{.fd = fd, .events = POLLOUT, .revents = 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return fail(errno_message(errno));
    if (ready == 0) return fail(errno_message(ETIMEDOUT));
    break;
  }
  // Writability only says that the connect has finished. SO_ERROR says whether it succeeded.
  int pending = 0;
  socklen_t length = sizeof pending;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &pending, &length) < 0) return fail(errno_message(errno));
  if (pending != 0) return fail(errno_message(pending));
  return {};
}

}  // namespace

Result<TcpStream> TcpStream::connect(const Ipv4SocketAddress& address, std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return fail(errno_message(errno));

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(address.port);
  std::uint32_t host_order = 0;
  // Octets {1,2,3,4} become 0x01020304, then network order through htonl.
  for (const auto octet : address.octets) host_order = (host_order << 8) | octet;
  target.sin_addr.s_addr = htonl(host_order);

  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&target), sizeof target) < 0) {
    // An interrupted connect carries on in the background, so it is waited for like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR) return fail(errno_message(errno));
    ZELMO_TRY(finish_connect(fd.get(), timeout));
  }
  // Blocking mode from here on, so later receives are limited by SO_RCVTIMEO rather than failing
  // with EAGAIN at once.
  ZELMO_TRY(set_blocking(fd.get()));
  return TcpStream(std::move(fd));
}

Result<void> TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
  timeval value{};
  // For example, 2500 ms becomes 2 s and 500000 µs. A zero value means receives wait without
  // limit.
  value.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  value.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) < 0) return fail(errno_message(errno));
  return {};
}

Result<void> TcpStream::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a peer that has gone must give an error here, not a SIGPIPE.
    const ssize_t sent = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return fail(errno_message(errno));
    if (sent == 0) return fail("the connection took no bytes");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

// Returns everything received once the peer closes. EAGAIN means SO_RCVTIMEO expired. `give_up` is
// checked only after data arrives, so a blocking recv can run past it by up to the receive
// timeout.
Result<std::string> TcpStream::receive_until_closed(std::size_t max_bytes,
                                                    std::chrono::steady_clock::time_point give_up) {
  std::string received;
  char buffer[4096];
  for (;;) {
    // Ask for one byte more than the bound allows at most, so an oversized answer shows
    // without reading much of it.
    const std::size_t room = max_bytes + 1 - received.size();
    // With max_bytes 10 and nothing received, up to 11 bytes are asked for. An eleventh byte
    // triggers the size failure below.
    const ssize_t count = ::recv(fd_.get(), buffer, std::min(room, sizeof buffer), 0);
    if (count == 0) return received;
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return fail("receive timed out");
    if (count < 0) return fail(errno_message(errno));
    received.append(buffer, static_cast<std::size_t>(count));
    if (received.size() > max_bytes) return fail("answer larger than " + std::to_string(max_bytes) + " bytes");
    if (std::chrono::steady_clock::now() >= give_up) return fail("answer still arriving when time was up");
  }
}

}  // namespace zelmo
