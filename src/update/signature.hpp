#pragma once
// Minisign signature checks of update packages with the configured public key.
//
// Both texts are base64 of a whole minisign file (public key: 2 lines; signature: 4 lines).
// Tag "Ed" signs the package itself, "ED" signs its BLAKE2b-512 digest; the global signature
// covers the signature bytes followed by the trusted comment without its prefix.

#include "update/update_error.hpp"

#include <sodium.h>

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

// The public-key text may name up to two keys (the current one and the next, while signing
// moves from one to the other), separated by this character; each is base64 of a whole
// public-key file. A signature by any of them is accepted: its key id picks the key.
inline constexpr char PUBLIC_KEY_SEPARATOR = ',';

// The keys of a public-key text, in order (one empty entry for an empty text).
std::vector<std::string_view> split_public_keys(std::string_view text);

// Checks `package` against the signature text and the public-key text; the error messages
// are the fixed ones of the updater (kind Signature or Base64).
UpdateResult<void> verify_update_signature(std::span<const std::uint8_t> package, std::string_view signature_text,
                                           std::string_view public_key_text);

// The same check, fed while the package arrives. For "ED" signatures the digest is computed
// chunk by chunk, so `finish` need not look at the bytes again; for "Ed" signatures the
// Ed25519 check needs the whole package, which `finish` receives. Malformed texts or a key-id
// mismatch are reported by `prepare`, before any byte is downloaded.
//
// Use: prepare → update(chunk)… in order → finish(all the bytes that were passed to update).
// The outcome equals verify_update_signature on the same bytes.
class SignatureVerifier {
 public:
  static UpdateResult<SignatureVerifier> prepare(std::string_view signature_text, std::string_view public_key_text);

  void update(std::span<const std::uint8_t> chunk);
  UpdateResult<void> finish(std::span<const std::uint8_t> whole_package);

  // Whether the signature covers the package's digest ("ED") rather than the package ("Ed").
  bool prehashed() const { return prehashed_; }

 private:
  SignatureVerifier() = default;

  bool prehashed_ = false;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> public_key_{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature_{};
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature_{};
  std::string trusted_comment_;  // without the "trusted comment: " prefix
  crypto_generichash_state digest_state_{};
};

}  // namespace zelmo::update
