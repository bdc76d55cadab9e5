#pragma once
// Character classes and case folding by ASCII rules alone. Names (environment variables,
// header fields, version identifiers) are compared the same way whatever locale the toolkit
// has set: <cctype> follows the locale, where a byte above 0x7F may count as a letter or
// fold to another byte.

#include <algorithm>
#include <string_view>

namespace zelmo::ascii {

constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr bool is_alnum(char c) { return is_digit(c) || is_alpha(c); }
constexpr char to_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return std::ranges::equal(a, b, [](char x, char y) { return to_lower(x) == to_lower(y); });
}

}  // namespace zelmo::ascii
