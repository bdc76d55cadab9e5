// The search of the service's health answer: it names the service exactly when the raw
// bytes hold the marker, whatever invalid UTF-8 surrounds it.

#include "driver/fuzz_target.hpp"
#include "shell/readiness_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view answer = zelmo::fuzz::as_text(data, size);
  const bool contains_marker = answer.find(zelmo::shell::SERVICE_MARKER) != std::string_view::npos;
  FUZZ_REQUIRE(zelmo::shell::answer_names_service(answer) == contains_marker);
  return 0;
}
