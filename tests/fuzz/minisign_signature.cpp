// Minisign signature reader. The input is the signature file itself; the reader gets it in
// the base64 form the manifest carries, so the fuzzer works on the file's own layout.

#include "driver/fuzz_target.hpp"
#include "minisign_input.hpp"
#include "update/minisign.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto signature = zelmo::update::read_minisign_signature(zelmo::fuzz::minisign_input(data, size));
  if (!signature) FUZZ_REQUIRE(!signature.error().message.empty());
  return 0;
}
