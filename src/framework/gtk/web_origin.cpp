// The origin of an address, read by GLib's URI parser (the same RFC 3986 rules WebKit follows).
#include "framework/gtk/web_origin.hpp"

#include <glib.h>

namespace zelmo::framework::gtk {

std::string origin_of(std::string_view address) {
  // A blob: address carries the origin of the page that made it.
  constexpr std::string_view BLOB = "blob:";
  if (address.size() > BLOB.size() && g_ascii_strncasecmp(address.data(), BLOB.data(), BLOB.size()) == 0) {
    return origin_of(address.substr(BLOB.size()));
  }
  const std::string text(address);
  // Normalising lower-cases the scheme and fills in the scheme's own port, so
  // "HTTP://127.0.0.1:80/" and "http://127.0.0.1/" have one origin.
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_SCHEME_NORMALIZE, nullptr);
  if (uri == nullptr) return {};
  std::string origin;
  const char* host = g_uri_get_host(uri);
  if (host != nullptr && host[0] != '\0') {
    gchar* lower_host = g_ascii_strdown(host, -1);
    origin = std::string(g_uri_get_scheme(uri)) + "://" + lower_host;
    g_free(lower_host);
    if (const int port = g_uri_get_port(uri); port >= 0) origin += ":" + std::to_string(port);
  }
  g_uri_unref(uri);
  return origin;
}

bool is_same_origin(std::string_view address, std::string_view origin) {
  const std::string own = origin_of(address);
  return !own.empty() && own == origin;
}

}  // namespace zelmo::framework::gtk
