// Minisign public-key reader. The input is the key file itself; the reader gets it in the
// base64 form the configuration carries, so the fuzzer works on the file's own layout.

#include "driver/fuzz_target.hpp"
#include "minisign_input.hpp"
#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto key = zelmo::update::read_minisign_public_key(zelmo::fuzz::minisign_input(data, size));
  if (!key) FUZZ_REQUIRE(!key.error().message.empty());
  return 0;
}
