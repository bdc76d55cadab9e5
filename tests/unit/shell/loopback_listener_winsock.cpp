// The scripted loopback peer on Winsock. Sockets are kept in the header's int members: a
// SOCKET's value is a small handle number. The stop signal is a datagram to a socket of
// its own, so that WSAPoll, which takes only sockets, can wait for it beside the others.
#include "loopback_listener.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <stdexcept>

namespace zelmo::testing {
namespace {

// Puts the WSAGetLastError number in the message; it is called right after the failing call so the
// number belongs to that call.
[[noreturn]] void broken(const char* what) {
  throw std::runtime_error(std::string(what) + ": Winsock error " + std::to_string(::WSAGetLastError()));
}

// The static's initializer runs WSAStartup once per process, and its result is kept. A failed
// start therefore throws on this and every later call.
void winsock_up() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) broken("WSAStartup");
}

// All bits set, the value Winsock returns for a failed socket or accept.
constexpr SOCKET NO_SOCKET = ~SOCKET{0};  // INVALID_SOCKET

// Round-trips a SOCKET through the header's int members; every socket passes through as_int before
// it is stored.
SOCKET as_socket(int fd) { return static_cast<SOCKET>(fd); }
int as_int(SOCKET socket) { return static_cast<int>(socket); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  return address;
}

// sockaddr_storage holds either family. The family that getsockname reports picks which port field
// is read, so IPv4 and IPv6 listeners share this helper.
std::uint16_t local_port(SOCKET socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                             : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// True only when the socket has data within the time-out; a time-out or an error gives false.
bool readable(SOCKET socket, int timeout_ms) {
  WSAPOLLFD entry{socket, POLLRDNORM, 0};
  return ::WSAPoll(&entry, 1, timeout_ms) > 0;
}

}  // namespace

// Same rule as the POSIX version: true only when something is ready and the stop socket has
// nothing waiting.
bool PeerConnection::wait_readable(int timeout_ms) {
  WSAPOLLFD entries[2] = {{as_socket(fd_), POLLRDNORM, 0}, {as_socket(stop_fd_), POLLRDNORM, 0}};
  const int ready = ::WSAPoll(entries, 2, timeout_ms);
  return ready > 0 && entries[1].revents == 0;
}

// Reads until the head's blank line, a close or failure, or a stop. The head is kept for serve()
// to record.
std::string PeerConnection::read_request() {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos && wait_readable(-1)) {
    const int count = ::recv(as_socket(fd_), buffer, sizeof buffer, 0);
    if (count <= 0) break;
    request.append(buffer, static_cast<std::size_t>(count));
  }
  request_ = request;
  return request;
}

// Loops over partial sends and stops at the first failure. The byte count is narrowed to int
// because Winsock's send takes an int length.
void PeerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const int sent = ::send(as_socket(fd_), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// True when the time passes with no stop datagram. The datagram is never received, so once sent it
// keeps this returning false at once.
bool PeerConnection::pause(std::chrono::milliseconds time) {
  return !readable(as_socket(stop_fd_), static_cast<int>(time.count()));
}

void PeerConnection::hold_open() {
  char buffer[1024];
  while (wait_readable(-1)) {
    if (::recv(as_socket(fd_), buffer, sizeof buffer, 0) <= 0) return;
  }
}

// Winsock is started first, because even the stop sockets need it.
LoopbackListener::LoopbackListener(Script script, Family family) : script_(std::move(script)) {
  winsock_up();
  // The stop signal: a datagram socket on loopback, and one connected to it that writes.
  const SOCKET stop_read = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  const SOCKET stop_write = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (stop_read == NO_SOCKET || stop_write == NO_SOCKET) broken("socket");
  // stop_read is bound to a free loopback port. stop_write is connected to that exact port, so the
  // destructor can use a plain send.
  sockaddr_in stop_address = loopback(0);
  if (::bind(stop_read, reinterpret_cast<sockaddr*>(&stop_address), sizeof stop_address) != 0) broken("bind");
  stop_address = loopback(local_port(stop_read));
  if (::connect(stop_write, reinterpret_cast<sockaddr*>(&stop_address), sizeof stop_address) != 0) broken("connect");
  stop_read_fd_ = as_int(stop_read);
  stop_write_fd_ = as_int(stop_write);

  // Both families bind first and share listen, the stored socket and the port lookup below.
  SOCKET listening = NO_SOCKET;
  if (family == Family::Ipv4) {
    listening = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (listening == NO_SOCKET) broken("socket");
    sockaddr_in address = loopback(0);
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) broken("bind");
  } else {
    listening = ::socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (listening == NO_SOCKET) broken("socket");
    // IPV6_V6ONLY keeps IPv4 clients on the same port from reaching this socket; Winsock takes the
    // option value as a DWORD.
    const DWORD on = 1;
    ::setsockopt(listening, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&on), sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) broken("bind [::1]");
  }
  if (::listen(listening, 8) != 0) broken("listen");
  listen_fd_ = as_int(listening);
  port_ = local_port(listening);
  // The thread starts only after every member serve() reads is set.
  thread_ = std::thread([this] { serve(); });
}

// The datagram stays unread, so every wait on stop_read, in the script and in serve(), returns at
// once from then on. Joining before closesocket means no socket is closed under a running WSAPoll.
LoopbackListener::~LoopbackListener() {
  const char byte = 0;
  (void)::send(as_socket(stop_write_fd_), &byte, 1, 0);
  thread_.join();
  ::closesocket(as_socket(listen_fd_));
  ::closesocket(as_socket(stop_read_fd_));
  ::closesocket(as_socket(stop_write_fd_));
}

std::vector<std::string> LoopbackListener::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

// Any failure of WSAPoll retries the wait. The stop check precedes accept, so nothing queued is
// accepted after a stop.
void LoopbackListener::serve() {
  for (;;) {
    WSAPOLLFD entries[2] = {{as_socket(listen_fd_), POLLRDNORM, 0}, {as_socket(stop_read_fd_), POLLRDNORM, 0}};
    if (::WSAPoll(entries, 2, -1) < 0) continue;
    if (entries[1].revents != 0) return;
    const SOCKET accepted = ::accept(as_socket(listen_fd_), nullptr, nullptr);
    if (accepted == NO_SOCKET) continue;
    // Counted before the script runs, as in the POSIX version.
    ++connections_;
    PeerConnection connection(as_int(accepted), stop_read_fd_);
    script_(connection);
    if (!connection.request().empty()) {
      std::scoped_lock lock(mutex_);
      requests_.push_back(connection.request());
    }
    // Closed after recording, so a client that saw the end also sees the request recorded.
    ::closesocket(accepted);
  }
}

// Calls winsock_up itself because a test may ask for a free port before any listener exists. The
// port is free once the socket is closed.
std::uint16_t unused_ipv4_port() {
  winsock_up();
  const SOCKET socket = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address = loopback(0);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const std::uint16_t port = local_port(socket);
  ::closesocket(socket);
  return port;
}

}  // namespace zelmo::testing
