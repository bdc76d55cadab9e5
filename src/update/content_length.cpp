/*
 * Parses a download answer's size headers into numbers through plain_number, which accepts only
 * ASCII digits that fit in 64 bits. parse_content_length first screens the value's bytes and drops
 * one leading '+'. parse_content_range splits "bytes a-b/c" at its first dash and first slash.
 */
#include "update/content_length.hpp"

#include <charconv>

namespace zelmo::update {
namespace {

std::optional<std::uint64_t> plain_number(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  for (const char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // from_chars reports overflow above 2^64 − 1, which gives no number rather than a wrapped one.
  if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (const char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
  }
  // Only one '+' is removed, so "++5" fails in plain_number.
  if (value.starts_with('+')) value.remove_prefix(1);
  return plain_number(value);
}

std::optional<ContentRange> parse_content_range(std::string_view value) {
  constexpr std::string_view unit = "bytes ";
  if (!value.starts_with(unit)) return std::nullopt;
  value.remove_prefix(unit.size());
  const auto dash = value.find('-');
  const auto slash = value.find('/');
  // A missing dash or slash, or a dash after the slash, is no range: "bytes 5/10-20" fails.
  if (dash == std::string_view::npos || slash == std::string_view::npos || dash > slash) return std::nullopt;
  ContentRange range;
  const auto first = plain_number(value.substr(0, dash));
  const auto last = plain_number(value.substr(dash + 1, slash - dash - 1));
  if (!first || !last || *first > *last) return std::nullopt;
  range.first = *first;
  range.last = *last;
  const auto complete = value.substr(slash + 1);
  // "*" means the total is unknown and leaves complete_length empty.
  if (complete != "*") {
    range.complete_length = plain_number(complete);
    // The last index must lie inside the total: "bytes 0-99/100" passes, but "bytes 0-100/100"
    // fails.
    if (!range.complete_length || range.last >= *range.complete_length) return std::nullopt;
  }
  return range;
}

}  // namespace zelmo::update
