#include "update/signature.hpp"

#include "update/minisign.hpp"

#include <algorithm>
#include <vector>

namespace zelmo::update {
namespace {

std::unexpected<UpdateError> verification_failed() {
  return update_fail(UpdateErrorKind::Signature, "The signature verification failed");
}

}  // namespace

std::vector<std::string_view> split_public_keys(std::string_view text) {
  std::vector<std::string_view> keys;
  while (true) {
    const auto comma = text.find(PUBLIC_KEY_SEPARATOR);
    keys.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return keys;
}

UpdateResult<SignatureVerifier> SignatureVerifier::prepare(std::string_view signature_text,
                                                           std::string_view public_key_text) {
  // sodium_init is idempotent and thread-safe; without it the primitives may pick an
  // implementation before the CPU features are known.
  if (sodium_init() < 0) return update_fail(UpdateErrorKind::Signature, "The signature verification failed");

  // Every trusted key must read; a key list with one bad entry is a bad configuration, found
  // at the first check rather than on the day the other key is retired.
  std::vector<MinisignPublicKey> keys;
  for (const std::string_view text : split_public_keys(public_key_text)) {
    auto key = read_minisign_public_key(text);
    if (!key) return std::unexpected(key.error());
    keys.push_back(*key);
  }
  auto signature = read_minisign_signature(signature_text);
  if (!signature) return std::unexpected(signature.error());
  // The key id in the signature picks the key, so a release signed by either trusted key
  // verifies while the keys are being rotated.
  const auto key = std::find_if(keys.begin(), keys.end(),
                                [&](const MinisignPublicKey& candidate) { return candidate.key_id == signature->key_id; });
  if (key == keys.end()) {
    return update_fail(UpdateErrorKind::Signature,
                       "The signature was created with a different key than the one provided");
  }

  SignatureVerifier verifier;
  verifier.prehashed_ = signature->prehashed();
  verifier.public_key_ = key->key;
  verifier.signature_ = signature->signature;
  verifier.global_signature_ = signature->global_signature;
  verifier.trusted_comment_ = std::move(signature->trusted_comment);
  if (verifier.prehashed_) crypto_generichash_init(&verifier.digest_state_, nullptr, 0, crypto_generichash_BYTES_MAX);
  return verifier;
}

void SignatureVerifier::update(std::span<const std::uint8_t> chunk) {
  if (prehashed_ && !chunk.empty()) crypto_generichash_update(&digest_state_, chunk.data(), chunk.size());
}

UpdateResult<void> SignatureVerifier::finish(std::span<const std::uint8_t> whole_package) {
  if (prehashed_) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    crypto_generichash_final(&digest_state_, digest.data(), digest.size());
    if (crypto_sign_verify_detached(signature_.data(), digest.data(), digest.size(), public_key_.data()) != 0) {
      return verification_failed();
    }
  } else if (crypto_sign_verify_detached(signature_.data(), whole_package.data(), whole_package.size(),
                                         public_key_.data()) != 0) {
    return verification_failed();
  }

  // The trusted comment is authenticated by the global signature over signature || comment.
  std::vector<std::uint8_t> global_message(signature_.begin(), signature_.end());
  global_message.insert(global_message.end(), trusted_comment_.begin(), trusted_comment_.end());
  if (crypto_sign_verify_detached(global_signature_.data(), global_message.data(), global_message.size(),
                                  public_key_.data()) != 0) {
    return verification_failed();
  }
  return {};
}

UpdateResult<void> verify_update_signature(std::span<const std::uint8_t> package, std::string_view signature_text,
                                           std::string_view public_key_text) {
  auto verifier = SignatureVerifier::prepare(signature_text, public_key_text);
  if (!verifier) return std::unexpected(verifier.error());
  verifier->update(package);
  return verifier->finish(package);
}

}  // namespace zelmo::update
