#pragma once
// Waits, bounded and generously, for a condition that the code under test makes true.

#include <chrono>
#include <thread>

namespace zelmo::testing {

// Whether `predicate` became true within `bound`, polled every few milliseconds.
template <typename Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < deadline) {
    if (predicate()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return predicate();
}

}  // namespace zelmo::testing
