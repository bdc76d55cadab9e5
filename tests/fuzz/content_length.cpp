// The Content-Length rule: a value counts exactly when it is an optional '+' and decimal
// digits that fit in 64 bits, and then it is that number.

#include "driver/fuzz_target.hpp"
#include "update/content_length.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view value = zelmo::fuzz::as_text(data, size);
  const auto length = zelmo::update::parse_content_length(value);

  std::string_view digits = value;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (!all_digits) {
    FUZZ_REQUIRE(!length.has_value());
    return 0;
  }
  const auto significant = digits.find_first_not_of('0');
  const std::string_view number = significant == std::string_view::npos ? "0" : digits.substr(significant);
  const bool fits = number.size() < 20 || (number.size() == 20 && number <= "18446744073709551615");
  FUZZ_REQUIRE(length.has_value() == fits);
  if (length) FUZZ_REQUIRE(std::to_string(*length) == number);
  return 0;
}
