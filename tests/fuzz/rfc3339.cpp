// RFC 3339 date-time check of the manifest's "pub_date". A text it accepts has the fixed
// "YYYY-MM-DDTHH:MM:SS" start (either case of 'T').

#include "driver/fuzz_target.hpp"
#include "update/rfc3339.hpp"

namespace {

bool digits(std::string_view text, std::size_t from, std::size_t count) {
  for (std::size_t i = from; i < from + count; ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = zelmo::fuzz::as_text(data, size);
  if (!zelmo::update::is_rfc3339_date_time(text)) return 0;
  FUZZ_REQUIRE(text.size() >= 20);
  FUZZ_REQUIRE(digits(text, 0, 4) && text[4] == '-' && digits(text, 5, 2) && text[7] == '-' && digits(text, 8, 2));
  FUZZ_REQUIRE(text[10] == 'T' || text[10] == 't');
  FUZZ_REQUIRE(digits(text, 11, 2) && text[13] == ':' && digits(text, 14, 2) && text[16] == ':' && digits(text, 17, 2));
  return 0;
}
