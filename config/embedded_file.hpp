#pragma once
// A file compiled into the executable, keyed by its absolute path ("/index.html").

#include <cstdint>
#include <span>
#include <string_view>

namespace zelmo::config {

struct EmbeddedFile {
  std::string_view key;
  std::span<const std::uint8_t> bytes;  // a Brotli stream for built-in web content
};

}  // namespace zelmo::config
