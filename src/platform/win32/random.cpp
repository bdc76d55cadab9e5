/*
 * Fills a buffer with random bytes from the system-preferred generator, in chunks whose length
 * fits a ULONG. For each chunk, RtlGenRandom is tried if that generator fails.
 */
#include "platform/random.hpp"

#include <windows.h>
#include <bcrypt.h>
#include <ntsecapi.h>

namespace zelmo::platform {

Result<void> fill_random(std::span<unsigned char> out) {
  // The system-preferred generator; RtlGenRandom (SystemFunction036) where that fails.
  constexpr std::size_t CHUNK = 1u << 30;
  // A 3 GiB buffer gives chunks at 0, 1 GiB and 2 GiB. An empty span skips the loop and succeeds.
  for (std::size_t offset = 0; offset < out.size(); offset += CHUNK) {
    const auto part = out.subspan(offset, std::min(CHUNK, out.size() - offset));
    const auto length = static_cast<ULONG>(part.size());
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, part.data(), length, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) continue;
    if (!::RtlGenRandom(part.data(), length)) return fail("the system's random source failed");
  }
  return {};
}

}  // namespace zelmo::platform
