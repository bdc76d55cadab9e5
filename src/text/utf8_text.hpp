#pragma once
// UTF-8 checks and the lossy decoding of outside text (the service's output, files, answers).

#include <string>
#include <string_view>

namespace zelmo::text {

bool is_valid_utf8(std::string_view bytes);

// The bytes as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD (the
// Unicode "substitution of maximal subparts" practice).
std::string decode_utf8_lossy(std::string_view bytes);

// Whether the (valid UTF-8) text is empty or consists of Unicode White_Space only.
bool is_blank(std::string_view text);

}  // namespace zelmo::text
