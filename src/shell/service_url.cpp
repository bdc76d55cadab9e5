/*
 * Checks and normalises the main window's URL with hand-written parsing: the scheme must be http,
 * the authority may not carry credentials, and the host must be a dotted IPv4 address or a plain
 * name. A port is optional, and the path may not hold spaces or control characters.
 */
#include "shell/service_url.hpp"

#include "platform/ascii.hpp"

#include <algorithm>
#include <charconv>

namespace zelmo::shell {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii::to_lower);
  return out;
}

// Decimal parts split on dots, each 0–255 and non-empty, exactly four of them: "1.2.3" and
// "1..2.3.4" fail, while leading zeros such as "010" pass.
bool is_ipv4(std::string_view host) {
  int parts = 0;
  while (true) {
    const auto dot = host.find('.');
    const auto part = host.substr(0, dot);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // from_chars reports a part too large for unsigned as an error, and a stop before the part's
    // end catches stray characters.
    if (part.empty() || error != std::errc{} || end != part.data() + part.size() || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  return parts == 4;
}

Result<void> check_host(std::string_view host) {
  if (host.empty()) return fail("empty host");
  if (std::ranges::all_of(host, [](char c) { return ascii::is_digit(c) || c == '.'; })) {
    if (!is_ipv4(host)) return fail("invalid IPv4 address");
    return {};
  }
  const bool name_chars = std::ranges::all_of(
      host, [](char c) { return ascii::is_alnum(c) || c == '-' || c == '.'; });
  if (!name_chars) return fail("invalid domain character");
  return {};
}

Result<void> check_port(std::string_view port) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // An empty port fails, so "host:" is rejected; anything from 0 to 65535 passes.
  if (port.empty() || error != std::errc{} || end != port.data() + port.size() || value > 65535) {
    return fail("invalid port number");
  }
  return {};
}

}  // namespace

Result<std::string> parse_http_url(std::string_view text) {
  const auto separator = text.find("://");
  if (separator == std::string_view::npos) return fail("relative URL without a base");
  const auto scheme = lower(text.substr(0, separator));
  if (scheme != "http") return fail("unsupported scheme `" + scheme + "`");

  const auto rest = text.substr(separator + 3);
  // The authority stops at the first of '/', '?' or '#', or runs to the end when none is present.
  const auto authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  const auto authority = rest.substr(0, authority_end);
  if (authority.find('@') != std::string_view::npos) return fail("credentials are not allowed");
  // rfind takes the last colon; with none, substr up to npos leaves the whole authority as the
  // host.
  const auto colon = authority.rfind(':');
  const auto host = authority.substr(0, colon);
  ZELMO_TRY(check_host(host));
  if (colon != std::string_view::npos) ZELMO_TRY(check_port(authority.substr(colon + 1)));

  const auto path = rest.substr(authority_end);
  const bool clean = std::ranges::none_of(path, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
  if (!clean) return fail("invalid character in path");

  std::string url = "http://" + lower(authority);
  if (path.empty() || path.front() != '/') url += '/';
  url += path;
  return url;
}

}  // namespace zelmo::shell
