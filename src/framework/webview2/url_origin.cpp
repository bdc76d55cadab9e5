#include "framework/webview2/url_origin.hpp"

#include <algorithm>
#include <charconv>

namespace zelmo::framework::webview2 {
namespace {

// Only ASCII A–Z change; every other byte, UTF-8 ones included, passes through as it is.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), lower);
  return out;
}

bool is_scheme_character(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The authority ("user@host:port") and what follows it, for "scheme://authority/rest".
struct Parts {
  std::string scheme;
  std::string_view authority;
  std::string_view rest;
};

bool split(std::string_view address, Parts& parts) {
  parts.scheme = scheme_of(address);
  if (parts.scheme.empty()) return false;
  // scheme_of found the colon at exactly scheme.size(), so this skips both the scheme and its
  // colon.
  std::string_view after = address.substr(parts.scheme.size() + 1);
  if (!after.starts_with("//")) return false;
  after.remove_prefix(2);
  const auto end = after.find_first_of("/?#\\");
  parts.authority = after.substr(0, end);
  parts.rest = end == std::string_view::npos ? std::string_view() : after.substr(end);
  return true;
}

}  // namespace

std::string scheme_of(std::string_view address) {
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  for (std::size_t i = 0; i < colon; ++i) {
    if (!is_scheme_character(address[i], i == 0)) return {};
  }
  return lowered(address.substr(0, colon));
}

std::string origin_of(std::string_view address) {
  if (scheme_of(address) == "blob") return origin_of(address.substr(5));
  Parts parts;
  if (!split(address, parts)) return {};
  std::string_view host_port = parts.authority;
  if (const auto at = host_port.rfind('@'); at != std::string_view::npos) host_port.remove_prefix(at + 1);
  std::string_view host = host_port;
  std::string_view port;
  if (host_port.starts_with('[')) {
    const auto close = host_port.find(']');
    if (close == std::string_view::npos) return {};
    host = host_port.substr(0, close + 1);
    const auto after = host_port.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return {};
      port = after.substr(1);
    }
  } else if (const auto colon = host_port.rfind(':'); colon != std::string_view::npos) {
    host = host_port.substr(0, colon);
    port = host_port.substr(colon + 1);
  }
  if (host.empty()) return {};
  int number = -1;
  if (!port.empty()) {
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), number);
    if (error != std::errc() || end != port.data() + port.size() || number < 0 || number > 65535) return {};
  } else if (parts.scheme == "http") {
    number = 80;
  } else if (parts.scheme == "https") {
    number = 443;
  }
  // Appended piece by piece: mingw's GCC 12 warns (-Wrestrict) on the chained temporaries.
  std::string origin = parts.scheme;
  origin.append("://");
  origin.append(lowered(host));
  if (number >= 0) {
    origin.push_back(':');
    origin.append(std::to_string(number));
  }
  return origin;
}

bool is_same_origin(std::string_view address, std::string_view origin) {
  const std::string own = origin_of(address);
  // Without the empty check, an address with no host would match an empty origin.
  return !own.empty() && own == origin;
}

std::string path_of(std::string_view address) {
  Parts parts;
  if (!split(address, parts)) return "/";
  std::string_view path = parts.rest.substr(0, parts.rest.find_first_of("?#"));
  return path.empty() ? std::string("/") : std::string(path);
}

}  // namespace zelmo::framework::webview2
