// UTF-8 checks and the lossy decoding of outside text. The lossy form is always valid UTF-8
// and leaves valid text as it is; the validity check's fast path for ASCII runs agrees with
// the decoding's byte-by-byte walk; the blank test takes any decoded text.

#include "driver/fuzz_target.hpp"
#include "text/utf8_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo;
  const std::string_view bytes = fuzz::as_text(data, size);
  const bool valid = text::is_valid_utf8(bytes);

  const std::string decoded = text::decode_utf8_lossy(bytes);
  FUZZ_REQUIRE(text::is_valid_utf8(decoded));
  FUZZ_REQUIRE(valid == (decoded == bytes));
  // Each replacement stands for at least one byte, so the text grows at most threefold.
  FUZZ_REQUIRE(decoded.size() <= 3 * bytes.size());
  FUZZ_REQUIRE(text::decode_utf8_lossy(decoded) == decoded);
  (void)text::is_blank(decoded);
  return 0;
}
