/*
 * Checks and repairs UTF-8 around one decoder, valid_sequence, which gives the length of the
 * well-formed sequence at a position or, on failure, the length of the maximal ill-formed subpart.
 * is_valid_utf8 walks the text with an eight-byte ASCII shortcut. decode_utf8_lossy uses the
 * failure lengths to put one replacement per subpart. is_blank turns each sequence into a code
 * point and tests it against the white-space set, so any invalid byte makes it false.
 */
#include "text/utf8_text.hpp"

#include <cstdint>
#include <cstring>

namespace zelmo::text {
namespace {

// The UTF-8 form of U+FFFD, appended once per ill-formed subpart.
constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

// Length of the valid sequence starting at `i`, or 0 with `bad` set to the length of the
// maximal subpart that has to be replaced.
std::size_t valid_sequence(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = byte(i);
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t length = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Lead bytes C0, C1 and F5 to FF take the else branch and fail as a one-byte subpart.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    // E0 needs A0 or more next, ruling out overlong forms, and ED at most 9F, ruling out
    // surrogates.
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    // F0 needs 90 or more and F4 at most 8F, keeping four-byte forms within U+10000 to U+10FFFF.
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t k = 1; k < length; ++k) {
    // Text ending inside a sequence makes the bytes seen so far the subpart: E2 82 at the end
    // gives bad = 2 and one replacement.
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    const unsigned char b = byte(i + k);
    const unsigned char lo = k == 1 ? low : static_cast<unsigned char>(0x80);
    const unsigned char hi = k == 1 ? high : static_cast<unsigned char>(0xBF);
    // The failing byte is left out of the subpart: for E2 41, bad = 1 and 41 is read again as the
    // next sequence.
    if (b < lo || b > hi) {
      bad = k;
      return 0;
    }
  }
  return length;
}

// Takes only lengths that valid_sequence accepted; the masks drop the lead marker bits and each
// continuation's prefix, so C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
char32_t code_point(std::string_view s, std::size_t i, std::size_t length) {
  const auto byte = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[i + k])); };
  switch (length) {
    case 1: return byte(0);
    case 2: return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
    case 3: return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
    default: return ((byte(0) & 0x07) << 18) | ((byte(1) & 0x3F) << 12) | ((byte(2) & 0x3F) << 6) | (byte(3) & 0x3F);
  }
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    // Log lines are nearly all ASCII: eight bytes without a high bit are passed at once.
    if (bytes.size() - i >= sizeof(std::uint64_t)) {
      std::uint64_t eight;
      std::memcpy(&eight, bytes.data() + i, sizeof eight);
      if ((eight & 0x8080808080808080ULL) == 0) {
        i += sizeof eight;
        continue;
      }
    }
    const std::size_t length = valid_sequence(bytes, i, bad);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  std::size_t i = 0;
  std::size_t bad = 0;
  // Output is almost always valid already: find the first fault before copying anything.
  while (i < bytes.size()) {
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    const std::size_t length = valid_sequence(bytes, i, bad);
    if (length == 0) break;
    i += length;
  }
  // The valid prefix is copied in one piece, and text with no fault returns here.
  std::string out(bytes.substr(0, i));
  if (i == bytes.size()) return out;
  while (i < bytes.size()) {
    const std::size_t length = valid_sequence(bytes, i, bad);
    if (length == 0) {
      out.append(REPLACEMENT);
      // Skipping exactly the subpart turns F0 9F 41 into one replacement followed by "A".
      i += bad;
    } else {
      out.append(bytes.substr(i, length));
      i += length;
    }
  }
  return out;
}

bool is_blank(std::string_view text) {
  std::size_t bad = 0;
  // Empty text never enters the loop and counts as blank.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = valid_sequence(text, i, bad);
    if (length == 0) return false;
    if (!is_white_space(code_point(text, i, length))) return false;
    i += length;
  }
  return true;
}

}  // namespace zelmo::text
