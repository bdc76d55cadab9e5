#pragma once
// The built-in web content: which embedded file answers a request path, and its bytes.
// Plain functions, so the rules can be checked without a web view.

#include "config/embedded_file.hpp"
#include "platform/error.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::framework {

inline constexpr std::string_view BUILTIN_FALLBACK_KEY = "/index.html";

// The key that answers `request_path`: drop one trailing "/", decode percent-escapes, an
// empty path means "index.html"; then the path itself, the path + ".html", the path +
// "/index.html", else "/index.html". Keys are absolute, so a relative path gets its "/".
std::string resolve_builtin_key(std::span<const config::EmbeddedFile> files, std::string_view request_path);

// "%41" -> "A"; an escape that is not two hexadecimal digits stays as it is.
std::string percent_decode(std::string_view text);

// Decodes one whole Brotli stream; a truncated or corrupt stream is an error.
Result<std::vector<std::uint8_t>> decompress_brotli(std::span<const std::uint8_t> stream);

// "text/html; charset=utf-8" for pages, "image/png" for PNG images.
std::string_view builtin_content_type(std::string_view key);

struct BuiltinResponse {
  std::string key;
  std::string content_type;
  std::vector<std::uint8_t> body;
};

// Everything the content handler sends for `request_path`. Fails only when the table has
// no fallback page or a stored stream is damaged.
Result<BuiltinResponse> serve_builtin(std::span<const config::EmbeddedFile> files, std::string_view request_path);

}  // namespace zelmo::framework
