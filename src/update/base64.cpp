/*
 * Decodes strict base64 in three passes. Every character before the first '=' must be in the
 * alphabet and every one from it on must be '='. The symbol count and padding must then form a
 * canonical final quantum whose unused bits are zero. Only after both checks are symbols shifted
 * six bits at a time into bytes, and each failure goes out through base64_fail with a fixed
 * message.
 */
#include "update/base64.hpp"

#include <array>
#include <algorithm>
#include <string>

namespace zelmo::update {
namespace {

constexpr std::uint8_t NOT_A_SYMBOL = 0xFF;

// Maps each byte to its six-bit value or NOT_A_SYMBOL, built at compile time so each lookup is one
// index.
constexpr std::array<std::uint8_t, 256> make_symbol_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(NOT_A_SYMBOL);
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  }
  return table;
}

constexpr std::array<std::uint8_t, 256> SYMBOLS = make_symbol_table();

std::unexpected<UpdateError> base64_fail(std::string message) {
  return update_fail(UpdateErrorKind::Base64, std::move(message));
}

}  // namespace

UpdateResult<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // With no '=', find gives npos, which min turns into the text length, so the whole text counts
  // as symbols.
  const std::size_t padding_start = std::min(text.find('='), text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    const bool valid = i < padding_start ? SYMBOLS[byte] != NOT_A_SYMBOL : byte == '=';
    if (!valid) return base64_fail("Invalid symbol " + std::to_string(byte) + ", offset " + std::to_string(i) + ".");
  }

  const std::size_t symbols = padding_start;
  const std::size_t padding = text.size() - padding_start;
  const std::size_t tail = symbols % 4;
  // One leftover symbol carries six bits, too few for a byte; two or three leftovers give one or
  // two bytes.
  if (tail == 1) return base64_fail("Invalid input length: " + std::to_string(symbols));
  // Canonical padding only: exactly what completes the last quantum, nothing more or less.
  const std::size_t expected_padding = tail == 0 ? 0 : 4 - tail;
  if (padding != expected_padding) return base64_fail("Invalid padding");

  if (tail != 0) {
    // Bits of the last symbol that fall beyond the final byte must be zero, or two texts
    // would decode to the same bytes.
    const auto last = static_cast<unsigned char>(text[symbols - 1]);
    // Two leftovers hold 12 bits for one byte, leaving the last symbol's low 4 bits unused; three
    // hold 18 bits for two bytes, leaving 2. "QQ==" passes, but "QR==" fails.
    const std::uint8_t unused_bits_mask = tail == 2 ? 0x0F : 0x03;
    if ((SYMBOLS[last] & unused_bits_mask) != 0) {
      return base64_fail("Invalid last symbol " + std::to_string(last) + ", offset " + std::to_string(symbols - 1) + ".");
    }
  }

  std::vector<std::uint8_t> out;
  // Three bytes per full quantum plus at most two from a partial one.
  out.reserve(symbols / 4 * 3 + 2);
  std::uint32_t accumulator = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    accumulator = (accumulator << 6) | SYMBOLS[static_cast<unsigned char>(text[i])];
    bits += 6;
    // At most 13 bits are pending here, and the accumulator only drops older bits as it shifts,
    // which the 0xFF mask ignores anyway.
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
    }
  }
  return out;
}

}  // namespace zelmo::update
