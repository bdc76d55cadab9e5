// The secrets record read from disk. A record that is read writes back to a text that reads
// as the same three secrets; a refused one is refused with a message that quotes nothing of
// the file (its bytes may be a secret).

#include "driver/fuzz_target.hpp"
#include "service/secrets.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo::service;
  const std::string_view text = zelmo::fuzz::as_text(data, size);
  const auto secrets = parse_secrets(text);
  if (!secrets) {
    const std::string& message = secrets.error().message;
    FUZZ_REQUIRE(!message.empty());
    // Only the record's own member names may be quoted.
    for (std::size_t open = message.find('"'); open != std::string::npos; open = message.find('"', open + 1)) {
      const auto close = message.find('"', open + 1);
      FUZZ_REQUIRE(close != std::string::npos);
      const std::string_view quoted = std::string_view(message).substr(open + 1, close - open - 1);
      FUZZ_REQUIRE(quoted == "jwt" || quoted == "scanner" || quoted == "db");
      open = close;
    }
    return 0;
  }
  const auto again = parse_secrets(serialize_secrets(*secrets));
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(*again == *secrets);
  return 0;
}
