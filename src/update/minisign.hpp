#pragma once
// Reading minisign public-key and signature files from their base64 form, as the update
// manifest and the configuration carry them.

#include "update/update_error.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelmo::update {

inline constexpr std::size_t MINISIGN_KEY_ID_BYTES = 8;

struct MinisignPublicKey {
  std::array<std::uint8_t, 2> algorithm{};
  std::array<std::uint8_t, MINISIGN_KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
  std::array<std::uint8_t, 2> algorithm{};  // "Ed" or "ED"
  std::array<std::uint8_t, MINISIGN_KEY_ID_BYTES> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // without the "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};

  bool prehashed() const { return algorithm[1] == 'D'; }
};

// `text` is base64 of the whole public-key file.
UpdateResult<MinisignPublicKey> read_minisign_public_key(std::string_view text);
// `text` is base64 of the whole signature file.
UpdateResult<MinisignSignature> read_minisign_signature(std::string_view text);

}  // namespace zelmo::update
