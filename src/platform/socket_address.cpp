/*
 * Parses "a.b.c.d:port" into four octets and a port, and fails with one message quoting the whole
 * input on any deviation. The port is split off at the last colon, and the host is then cut at
 * dots, one octet per pass.
 */
#include "platform/tcp_stream.hpp"

#include <charconv>

namespace zelmo {
namespace {

// A decimal number without sign or leading zeros, at most `max`.
template <typename T>
bool parse_decimal(std::string_view text, T max, T& out) {
  // Refuses "" and "08" but keeps "0"; the end check below refuses trailing text such as "80x",
  // and the `max` check refuses "256" for an octet before the narrowing cast.
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return false;
  unsigned long value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || value > max) return false;
  out = static_cast<T>(value);
  return true;
}

}  // namespace

Result<Ipv4SocketAddress> parse_ipv4_socket_address(std::string_view text) {
  const auto invalid = [&] { return fail("invalid IPv4 socket address: " + std::string(text)); };
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return invalid();
  Ipv4SocketAddress address;
  if (!parse_decimal<std::uint16_t>(text.substr(colon + 1), 65535, address.port)) return invalid();
  std::string_view host = text.substr(0, colon);
  for (std::size_t i = 0; i < address.octets.size(); ++i) {
    const auto dot = host.find('.');
    const bool last = i + 1 == address.octets.size();
    // Only the fourth octet may lack a following dot: "1.2.3" fails on the third pass, and
    // "1.2.3.4.5" fails on the fourth because "4.5" still holds a dot.
    if (last != (dot == std::string_view::npos)) return invalid();
    if (!parse_decimal<std::uint8_t>(host.substr(0, dot), 255, address.octets[i])) return invalid();
    host = last ? std::string_view{} : host.substr(dot + 1);
  }
  return address;
}

}  // namespace zelmo
