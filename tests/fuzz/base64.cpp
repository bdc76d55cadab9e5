// Base64 decoder: any text either fails with one of its messages or decodes to bytes whose
// canonical encoding is that very text; any bytes, encoded, decode back to themselves.

#include "driver/fuzz_target.hpp"
#include "update/base64.hpp"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

std::string encode(std::span<const std::uint8_t> bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using zelmo::update::decode_base64;
  const std::string_view text = zelmo::fuzz::as_text(data, size);

  if (const auto decoded = decode_base64(text)) {
    FUZZ_REQUIRE(encode(*decoded) == text);
  } else {
    FUZZ_REQUIRE(!decoded.error().message.empty());
  }

  const std::span<const std::uint8_t> bytes(data, size);
  const auto round_trip = decode_base64(encode(bytes));
  FUZZ_REQUIRE(round_trip.has_value());
  FUZZ_REQUIRE(std::ranges::equal(*round_trip, bytes));
  return 0;
}
