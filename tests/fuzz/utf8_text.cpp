// UTF-8 checks and the lossy decoding of the service's output. The lossy form is always
// valid UTF-8 and leaves valid text as it is; both validity checks in the code agree; the
// blank test takes any decoded text.

#include "driver/fuzz_target.hpp"
#include "service/utf8_text.hpp"
#include "update/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo;
  const std::string_view bytes = fuzz::as_text(data, size);
  const bool valid = service::is_valid_utf8(bytes);
  FUZZ_REQUIRE(valid == update::is_valid_utf8(bytes));

  const std::string text = service::decode_utf8_lossy(bytes);
  FUZZ_REQUIRE(service::is_valid_utf8(text));
  if (valid) FUZZ_REQUIRE(text == bytes);
  // Each replacement stands for at least one byte, so the text grows at most threefold.
  FUZZ_REQUIRE(text.size() <= 3 * bytes.size());
  FUZZ_REQUIRE(service::decode_utf8_lossy(text) == text);
  (void)service::is_blank(text);
  return 0;
}
