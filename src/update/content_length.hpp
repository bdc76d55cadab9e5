#pragma once
// The announced size of a download, as far as the Content-Length header can be trusted.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelmo::update {

// A value counts only when it is visible ASCII or tabs and an unsigned decimal number (an
// optional leading '+') that fits in 64 bits; anything else gives no total.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// A 206 answer's "Content-Range: bytes {first}-{last}/{complete length or *}".
struct ContentRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  std::optional<std::uint64_t> complete_length;
};

// None unless the value has exactly that form, with first <= last (< complete length).
std::optional<ContentRange> parse_content_range(std::string_view value);

}  // namespace zelmo::update
