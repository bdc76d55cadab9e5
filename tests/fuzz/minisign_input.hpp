#pragma once
// The minisign targets take a file's bytes and hand the readers its base64 text.

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace zelmo::fuzz {

inline std::string minisign_input(const std::uint8_t* data, std::size_t size) {
  std::string text(sodium_base64_encoded_len(size, sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating NUL
  return text;
}

}  // namespace zelmo::fuzz
