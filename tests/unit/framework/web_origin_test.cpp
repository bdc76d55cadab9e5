// The origin the main window keeps to, read from addresses as WebKit hands them over.
#include "framework/gtk/web_origin.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmo::framework::gtk {
namespace {

struct OriginCase {
  const char* address;
  const char* origin;  // "" for an address with no origin of its own
};

constexpr OriginCase ORIGINS[] = {
    {"http://127.0.0.1:4317/", "http://127.0.0.1:4317"},
    {"http://127.0.0.1:4317/caja?ticket=1#total", "http://127.0.0.1:4317"},
    {"HTTP://127.0.0.1:4317/caja", "http://127.0.0.1:4317"},
    {"http://localhost:4317/", "http://localhost:4317"},
    {"http://127.0.0.1/", "http://127.0.0.1:80"},  // the scheme's own port, named
    {"http://127.0.0.1:80/", "http://127.0.0.1:80"},
    {"https://Example.COM/", "https://example.com:443"},
    {"http://127.0.0.1:4317@example.com/", "http://example.com:80"},  // user information, not a host
    {"blob:http://127.0.0.1:4317/0c1d", "http://127.0.0.1:4317"},
    {"zelmo://localhost/index.html", "zelmo://localhost"},
    {"about:blank", ""},
    {"file:///etc/hostname", ""},
    {"data:text/html,hola", ""},
    {"", ""},
    {"not an address", ""},
};

TEST(WebOrigin, IsReadFromTheAddressAsWebKitWouldCompareIt) {
  for (const auto& [address, origin] : ORIGINS) {
    EXPECT_EQ(origin_of(address), origin) << address;
  }
}

TEST(WebOrigin, OnlyAnAddressOfTheSameOriginBelongsToIt) {
  constexpr const char* SERVICE = "http://127.0.0.1:4317";
  for (const auto& [address, origin] : ORIGINS) {
    EXPECT_EQ(is_same_origin(address, SERVICE), std::string(origin) == SERVICE) << address;
  }
  EXPECT_FALSE(is_same_origin("about:blank", ""));  // no origin matches an empty one
}

}  // namespace
}  // namespace zelmo::framework::gtk
