#pragma once
// Addresses and the origin the web engine gives each: one table for the origin readers of
// both window back ends (GLib's URI parser on Linux, our own on Windows).

#include <string>

namespace zelmo::testing {

inline constexpr const char* SERVICE_ORIGIN = "http://127.0.0.1:4317";

enum class OriginReader { Glib, OwnParser };

struct OriginCase {
  const char* address;
  const char* origin;  // "" for an address with no origin of its own
  // Where GLib reads the address otherwise, what it gives; null where both agree.
  const char* glib_origin = nullptr;

  std::string expected(OriginReader reader) const {
    return reader == OriginReader::Glib && glib_origin != nullptr ? glib_origin : origin;
  }
};

inline constexpr OriginCase ORIGIN_CASES[] = {
    {"http://127.0.0.1:4317/", "http://127.0.0.1:4317"},
    {"http://127.0.0.1:4317/caja?ticket=1#total", "http://127.0.0.1:4317"},
    {"HTTP://127.0.0.1:4317/caja", "http://127.0.0.1:4317"},
    {"http://localhost:4317/", "http://localhost:4317"},
    {"http://localhost:4317", "http://localhost:4317"},
    {"http://127.0.0.1/", "http://127.0.0.1:80"},  // the scheme's own port, named
    {"http://127.0.0.1:80/", "http://127.0.0.1:80"},
    {"https://Example.COM/", "https://example.com:443"},
    {"https://zelmo-pos.builtin/index.html", "https://zelmo-pos.builtin:443"},
    {"http://127.0.0.1:4317@example.com/", "http://example.com:80"},  // user information, not a host
    // GLib hands over the host of an IP literal without its brackets; its reader's origins
    // are only compared with others it read, so the two spellings never meet.
    {"http://[::1]:4317/", "http://[::1]:4317", "http://::1:4317"},
    {"http://127.0.0.1:99999/", ""},  // no such port
    {"http://127.0.0.1:43a7/", ""},
    {"blob:http://127.0.0.1:4317/0c1d", "http://127.0.0.1:4317"},
    {"zelmo://localhost/index.html", "zelmo://localhost"},  // a scheme without a port of its own
    {"about:blank", ""},
    {"file:///etc/hostname", ""},
    {"file:///C:/windows/win.ini", ""},
    {"data:text/html,hola", ""},
    {"", ""},
    {"not an address", ""},
};

}  // namespace zelmo::testing
