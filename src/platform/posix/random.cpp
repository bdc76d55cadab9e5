#include "platform/random.hpp"

#include <sodium.h>

namespace zelmo::platform {

Result<void> fill_random(std::span<unsigned char> out) {
  // sodium_init is idempotent and thread-safe; a negative result means no usable source.
  if (::sodium_init() < 0) return fail("the system's random source can't be initialised");
  ::randombytes_buf(out.data(), out.size());
  return {};
}

}  // namespace zelmo::platform
