#pragma once
// UTF-8 well-formedness (no overlong forms, no surrogates, nothing above U+10FFFF).

#include <string_view>

namespace zelmo::update {

bool is_valid_utf8(std::string_view text);

}  // namespace zelmo::update
