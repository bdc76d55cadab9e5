/*
 * Implements the scripted loopback peer with POSIX sockets. The constructor makes a stop pipe and
 * a listening socket on a kernel-chosen loopback port, then starts serve() on its own thread.
 * serve() accepts one connection at a time, runs the script on it through a PeerConnection,
 * records any request head the script read, and then closes the connection. Every blocking wait,
 * in serve() and in PeerConnection, also polls the pipe's read end, so the single byte the
 * destructor writes wakes all of them. The destructor then joins the thread before it closes the
 * descriptors.
 */
#include "loopback_listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace zelmo::testing {
namespace {

// Builds the message from strerror(errno), so it must be called right after the failing call while
// errno still belongs to that call.
[[noreturn]] void broken(const char* what) {
  throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

}  // namespace

// Polls the connection and the stop pipe together. The result is true only when something is ready
// and the stop pipe is not, so a stop wins even when data is also waiting. A time-out (ready is 0)
// or a poll error gives false.
bool PeerConnection::wait_readable(int timeout_ms) {
  pollfd entries[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  const int ready = ::poll(entries, 2, timeout_ms);
  return ready > 0 && entries[1].revents == 0;
}

// Accumulates until the blank line "\r\n\r\n" is present, the peer closes or fails (recv returns 0
// or less), or the listener stops. Bytes that follow the blank line in the same recv stay in the
// result. The copy in request_ lets serve() record the head after the script has returned.
std::string PeerConnection::read_request() {
  std::string request;
  char buffer[1024];
  while (request.find("\r\n\r\n") == std::string::npos && wait_readable(-1)) {
    const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
    if (count <= 0) break;
    request.append(buffer, static_cast<std::size_t>(count));
  }
  request_ = request;
  return request;
}

// Loops because send may take only part of the bytes. MSG_NOSIGNAL keeps a closed peer from
// raising SIGPIPE, and any failure just ends the loop.
void PeerConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
}

// Polls only the stop pipe. A return of 0 means the time passed with no stop byte, so the result
// is true. A readable pipe gives false at once, and so does a poll error.
bool PeerConnection::pause(std::chrono::milliseconds time) {
  pollfd entry{stop_fd_, POLLIN, 0};
  return ::poll(&entry, 1, static_cast<int>(time.count())) == 0;
}

// Reads and discards until recv reports close or failure, or until wait_readable sees the stop
// byte.
void PeerConnection::hold_open() {
  char buffer[1024];
  while (wait_readable(-1)) {
    if (::recv(fd_, buffer, sizeof buffer, 0) <= 0) return;
  }
}

// The pipe is made first, so the stop descriptor exists before the thread that polls it starts.
LoopbackListener::LoopbackListener(Script script, Family family) : script_(std::move(script)) {
  int stop[2];
  if (::pipe2(stop, O_CLOEXEC) < 0) broken("pipe2");
  stop_read_fd_ = stop[0];
  stop_write_fd_ = stop[1];

  // Binding port 0 lets the kernel choose a free port; getsockname then reads back which one it
  // chose.
  if (family == Family::Ipv4) {
    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) broken("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) broken("bind");
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  } else {
    listen_fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) broken("socket");
    // IPV6_V6ONLY keeps this socket from taking IPv4 connections on the same port, which the
    // IPv6-only probe test relies on.
    const int on = 1;
    ::setsockopt(listen_fd_, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) broken("bind [::1]");
    socklen_t length = sizeof address;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin6_port);
  }
  // Backlog 8: clients that connect while the script handles an earlier connection wait in the
  // queue.
  if (::listen(listen_fd_, 8) < 0) broken("listen");
  // The thread starts last, after every descriptor and port_ are set, because serve() reads them.
  thread_ = std::thread([this] { serve(); });
}

// The stop byte is never read, so the pipe stays readable and every later poll on it returns at
// once, both in a running script and in serve(). Joining before closing means the thread never
// polls a closed descriptor.
LoopbackListener::~LoopbackListener() {
  const char byte = 0;
  (void)::write(stop_write_fd_, &byte, 1);
  thread_.join();
  ::close(listen_fd_);
  ::close(stop_read_fd_);
  ::close(stop_write_fd_);
}

std::vector<std::string> LoopbackListener::requests() const {
  std::scoped_lock lock(mutex_);
  return requests_;
}

// A poll interrupted by a signal is retried. The stop check comes before accept, so a connection
// still queued when stop arrives is never accepted.
void LoopbackListener::serve() {
  for (;;) {
    pollfd entries[2] = {{listen_fd_, POLLIN, 0}, {stop_read_fd_, POLLIN, 0}};
    if (::poll(entries, 2, -1) < 0 && errno == EINTR) continue;
    if (entries[1].revents != 0) return;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Counted before the script runs, so connections() includes connections whose script read
    // nothing.
    ++connections_;
    PeerConnection connection(fd, stop_read_fd_);
    script_(connection);
    if (!connection.request().empty()) {
      std::scoped_lock lock(mutex_);
      requests_.push_back(connection.request());
    }
    // Closed after recording, so a client that saw the end also sees the request recorded.
    ::close(fd);
  }
}

std::uint16_t unused_ipv4_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

}  // namespace zelmo::testing
