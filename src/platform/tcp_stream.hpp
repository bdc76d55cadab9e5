#pragma once
// A plain TCP client connection for short request/answer exchanges on the local machine:
// connect with a time-out, send everything, receive until the peer closes.

#include "platform/error.hpp"
#include "platform/unique_socket.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelmo {

struct Ipv4SocketAddress {
  std::array<std::uint8_t, 4> octets{};
  std::uint16_t port = 0;
};

// Parses "a.b.c.d:port": four decimal octets and a decimal port, nothing else (no host
// names, no IPv6, no leading zeros).
Result<Ipv4SocketAddress> parse_ipv4_socket_address(std::string_view text);

class TcpStream {
 public:
  // Connects within `timeout`. A refusal, a socket error or the time-out is an error. The
  // stream is in blocking mode afterwards.
  static Result<TcpStream> connect(const Ipv4SocketAddress& address, std::chrono::milliseconds timeout);

  // Bounds every single receive; a receive that waits longer fails.
  Result<void> set_receive_timeout(std::chrono::milliseconds timeout);
  // Sends all of `bytes`, continuing short sends. A send of 0 bytes is an error.
  Result<void> send_all(std::string_view bytes);
  // Collects everything until the peer closes its side. A receive error (its time-out
  // included), more than `max_bytes` in total, or still receiving at `give_up` is an error,
  // and what came is dropped. `give_up` stops a peer that trickles bytes just often enough
  // to never trip the receive time-out.
  Result<std::string> receive_until_closed(std::size_t max_bytes, std::chrono::steady_clock::time_point give_up);

 private:
  explicit TcpStream(UniqueSocket fd) : fd_(std::move(fd)) {}
  UniqueSocket fd_;
  // Windows: each receive first waits this long for bytes itself (not every Windows
  // honours the socket's own receive time-out). Zero: no bound.
  std::chrono::milliseconds receive_timeout_{0};
};

}  // namespace zelmo
