/*
 * Walks the text one encoded character at a time. ASCII bytes pass alone, a lead byte fixes the
 * sequence length and the allowed range of the second byte, and later bytes must be continuation
 * bytes 0x80 to 0xBF. The first bad byte, or a sequence cut off at the end, returns false; an
 * empty text is valid.
 */
#include "update/utf8.hpp"

#include <cstdint>

namespace zelmo::update {

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    std::uint8_t second_min = 0x80;
    std::uint8_t second_max = 0xBF;
    // Leads 0xC0 and 0xC1 only start overlong two-byte forms, and 0xF5 to 0xFF only start values
    // above U+10FFFF. Both fall to the final else, as do stray continuation bytes 0x80 to 0xBF.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // E0 9F BF would encode U+07FF in three bytes, so after 0xE0 the second byte must be at
      // least 0xA0.
      if (lead == 0xE0) second_min = 0xA0;  // overlong
      if (lead == 0xED) second_max = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) second_min = 0x90;  // overlong
      if (lead == 0xF4) second_max = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    // This is checked before text[i + 1] is read, so a truncated sequence at the end never reads
    // past the view.
    if (text.size() - i < length) return false;
    const auto second = static_cast<std::uint8_t>(text[i + 1]);
    if (second < second_min || second > second_max) return false;
    for (std::size_t k = 2; k < length; ++k) {
      const auto next = static_cast<std::uint8_t>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace zelmo::update
