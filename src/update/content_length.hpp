#pragma once
// The announced size of a download, as far as the Content-Length header can be trusted.

#include <cstdint>
#include <optional>
#include <string_view>

namespace zelmo::update {

// A value counts only when it is visible ASCII or tabs and an unsigned decimal number (an
// optional leading '+') that fits in 64 bits; anything else gives no total.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace zelmo::update
