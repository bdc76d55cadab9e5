#pragma once
// The system's cryptographic random source.

#include "platform/error.hpp"

#include <span>

namespace zelmo::platform {

// Fills `out` with random bytes; fails when the source can't be initialised.
Result<void> fill_random(std::span<unsigned char> out);

}  // namespace zelmo::platform
