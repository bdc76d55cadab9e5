// The check of the main window's address. What it accepts comes back normalised, and the
// normalised form is accepted again unchanged.

#include "driver/fuzz_target.hpp"
#include "shell/service_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto url = zelmo::shell::parse_http_url(zelmo::fuzz::as_text(data, size));
  if (!url) {
    FUZZ_REQUIRE(!url.error().message.empty());
    return 0;
  }
  FUZZ_REQUIRE(url->starts_with("http://"));
  const auto again = zelmo::shell::parse_http_url(*url);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *url);
  return 0;
}
