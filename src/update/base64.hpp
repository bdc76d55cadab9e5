#pragma once
// Strict base64 (RFC 4648 alphabet with "+" and "/", canonical "=" padding). Its messages are
// part of what the user may see when a signature or key is malformed, so they are fixed here.

#include "update/update_error.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zelmo::update {

// Errors carry UpdateErrorKind::Base64 and one of: "Invalid symbol {byte}, offset {pos}.",
// "Invalid input length: {symbols}", "Invalid last symbol {byte}, offset {pos}.",
// "Invalid padding".
UpdateResult<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace zelmo::update
