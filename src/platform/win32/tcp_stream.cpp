#include "platform/tcp_stream.hpp"

#include "platform/win32/windows_text.hpp"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <winsock2.h>
#include <mstcpip.h>
#include <ws2tcpip.h>

namespace zelmo {
namespace {

std::string socket_error(int code) { return platform::win32::error_message(static_cast<DWORD>(code)); }

// Winsock is started once per process and stays up until the process ends.
Result<void> winsock_ready() {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  if (started != 0) return fail("the network can't be used: " + socket_error(started));
  return {};
}

Result<void> set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  if (::ioctlsocket(socket, FIONBIO, &non_blocking) != 0) return fail(socket_error(::WSAGetLastError()));
  return {};
}

// Waits until a non-blocking connect has finished, then reports its outcome: writable
// means connected, an exception means it failed.
Result<void> finish_connect(SOCKET socket, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return fail(socket_error(WSAETIMEDOUT));
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait{static_cast<long>(left.count() / 1000), static_cast<long>((left.count() % 1000) * 1000)};
    const int ready = ::select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return fail(socket_error(::WSAGetLastError()));
    if (ready == 0) continue;  // the deadline check above ends the wait
    break;
  }
  int pending = 0;
  int length = sizeof pending;
  if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) != 0)
    return fail(socket_error(::WSAGetLastError()));
  if (pending != 0) return fail(socket_error(pending));
  return {};
}

// Waits until a receive would not block (bytes, the end of the stream or an error are
// there), at most `timeout`; fails as a timed-out receive does after that.
Result<void> wait_readable(SOCKET socket, std::chrono::milliseconds timeout) {
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now());
    if (left.count() <= 0) return fail("receive timed out");
    WSAPOLLFD wait{};
    wait.fd = socket;
    wait.events = POLLRDNORM;
    const int ready = ::WSAPoll(&wait, 1, static_cast<INT>(std::min<std::int64_t>(left.count(), INT_MAX)));
    if (ready == SOCKET_ERROR) return fail(socket_error(::WSAGetLastError()));
    if (ready > 0) return {};
  }
}

// Windows answers a refused connection attempt by sending the SYN again, twice, so a
// connect to a closed port would only fail after about a second, well past the caller's
// time-out. Without retransmissions the refusal ends the connect at once, as elsewhere.
// Only the probe of the local service connects here, over loopback, where no SYN is lost.
// Systems without this option (before Windows 8, Wine) keep their behaviour.
void refusal_ends_the_connect(SOCKET socket) {
  TCP_INITIAL_RTO_PARAMETERS parameters{};
  parameters.Rtt = TCP_INITIAL_RTO_UNSPECIFIED_RTT;
  parameters.MaxSynRetransmissions = TCP_INITIAL_RTO_NO_SYN_RETRANSMISSIONS;
  DWORD returned = 0;
  (void)::WSAIoctl(socket, SIO_TCP_INITIAL_RTO, &parameters, sizeof parameters, nullptr, 0, &returned, nullptr,
                   nullptr);
}

}  // namespace

Result<TcpStream> TcpStream::connect(const Ipv4SocketAddress& address, std::chrono::milliseconds timeout) {
  ZELMO_TRY(winsock_ready());
  // WSA_FLAG_NO_HANDLE_INHERIT: no child process started meanwhile holds the socket.
  UniqueSocket socket(::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT));
  if (!socket) return fail(socket_error(::WSAGetLastError()));
  const auto handle = static_cast<SOCKET>(socket.get());
  ZELMO_TRY(set_blocking(handle, false));
  refusal_ends_the_connect(handle);

  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(address.port);
  std::uint32_t host_order = 0;
  for (const auto octet : address.octets) host_order = (host_order << 8) | octet;
  target.sin_addr.s_addr = htonl(host_order);

  if (::connect(handle, reinterpret_cast<const sockaddr*>(&target), sizeof target) == SOCKET_ERROR) {
    const int error = ::WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return fail(socket_error(error));
    ZELMO_TRY(finish_connect(handle, timeout));
  }
  ZELMO_TRY(set_blocking(handle, true));
  return TcpStream(std::move(socket));
}

Result<void> TcpStream::set_receive_timeout(std::chrono::milliseconds timeout) {
  receive_timeout_ = timeout;
  const DWORD milliseconds = static_cast<DWORD>(timeout.count());
  if (::setsockopt(static_cast<SOCKET>(fd_.get()), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&milliseconds),
                   sizeof milliseconds) != 0)
    return fail(socket_error(::WSAGetLastError()));
  return {};
}

Result<void> TcpStream::send_all(std::string_view bytes) {
  while (!bytes.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), 1u << 30));
    const int sent = ::send(static_cast<SOCKET>(fd_.get()), bytes.data(), chunk, 0);
    if (sent == SOCKET_ERROR) return fail(socket_error(::WSAGetLastError()));
    if (sent == 0) return fail("the connection took no bytes");
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return {};
}

Result<std::string> TcpStream::receive_until_closed(std::size_t max_bytes,
                                                    std::chrono::steady_clock::time_point give_up) {
  std::string received;
  char buffer[4096];
  for (;;) {
    if (receive_timeout_.count() > 0) ZELMO_TRY(wait_readable(static_cast<SOCKET>(fd_.get()), receive_timeout_));
    const std::size_t room = max_bytes + 1 - received.size();
    const int count = ::recv(static_cast<SOCKET>(fd_.get()), buffer, static_cast<int>(std::min(room, sizeof buffer)), 0);
    if (count == 0) return received;
    if (count == SOCKET_ERROR) {
      const int error = ::WSAGetLastError();
      // The peer shut its side down: the end of the stream, as a receive of 0 bytes is.
      if (error == WSAESHUTDOWN) return received;
      if (error == WSAETIMEDOUT) return fail("receive timed out");
      return fail(socket_error(error));
    }
    received.append(buffer, static_cast<std::size_t>(count));
    if (received.size() > max_bytes) return fail("answer larger than " + std::to_string(max_bytes) + " bytes");
    if (std::chrono::steady_clock::now() >= give_up) return fail("answer still arriving when time was up");
  }
}

}  // namespace zelmo
