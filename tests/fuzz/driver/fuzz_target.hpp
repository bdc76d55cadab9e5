#pragma once
// What every fuzz target defines, and the check that turns a broken property into a crash
// the fuzzer records (and the corpus replay reports).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace zelmo::fuzz {

[[noreturn]] inline void property_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: property does not hold: %s\n", file, line, condition);
  std::abort();
}

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Cuts the input into parts at each `separator` byte, so one input can carry several
// strings (arguments, a pair of versions, ...). Up to `max_parts`; the last takes the rest.
template <typename Out>
void split_input(std::string_view input, char separator, std::size_t max_parts, Out& parts) {
  while (parts.size() + 1 < max_parts) {
    const auto cut = input.find(separator);
    if (cut == std::string_view::npos) break;
    parts.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  parts.emplace_back(input);
}

}  // namespace zelmo::fuzz

#define FUZZ_REQUIRE(condition) \
  ((condition) ? static_cast<void>(0) : ::zelmo::fuzz::property_failed(#condition, __FILE__, __LINE__))
