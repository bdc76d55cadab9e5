/*
 * Seals and opens data with XChaCha20-Poly1305 from libsodium, using a single key kept in a file
 * in a private folder. protect reads the key, or when there is none creates it with
 * create_file_exclusive and reads it back. It then builds MAGIC, a random nonce, and the sealed
 * text with its tag. unprotect checks the prefix and the length, reads the key, and opens the
 * blob. MAGIC is also passed as additional data, so the tag covers it. Key bytes are wiped from
 * memory once used.
 */
#include "platform/data_protection.hpp"

#include "platform/durable_files.hpp"

#include <algorithm>
#include <array>
#include <sodium.h>

namespace zelmo::platform {
namespace {

constexpr std::size_t KEY_BYTES = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
// Room to read a damaged key file and say so, without reading whatever large file took its place.
constexpr std::size_t KEY_FILE_MAX_BYTES = 4096;
constexpr std::size_t NONCE_BYTES = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t TAG_BYTES = crypto_aead_xchacha20poly1305_ietf_ABYTES;

// The key wiped from memory when it goes out of scope.
class Key {
 public:
  Key() = default;
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  ~Key() { ::sodium_memzero(bytes_.data(), bytes_.size()); }
  unsigned char* data() { return bytes_.data(); }
  const unsigned char* data() const { return bytes_.data(); }

 private:
  std::array<unsigned char, KEY_BYTES> bytes_{};
};

Result<void> ready() {
  // sodium_init returns 1 when the library is already initialised, so only a negative value counts
  // as failure.
  if (::sodium_init() < 0) return fail("the data protection library can't be initialised");
  return {};
}

// Reads the key; `none` when the key file does not exist.
Result<bool> read_key(const std::filesystem::path& file, Key& key) {
  auto content = ZELMO_TRY(read_file_if_exists(file, KEY_FILE_MAX_BYTES));
  if (!content) return false;
  const bool right_size = content->size() == KEY_BYTES;
  if (right_size) std::copy(content->begin(), content->end(), key.data());
  ::sodium_memzero(content->data(), content->size());
  if (!right_size) return fail(file.string() + ": the data protection key is damaged (wrong size)");
  return true;
}

const unsigned char* bytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

DataProtection::DataProtection(std::filesystem::path key_folder)
    : key_folder_(std::move(key_folder)), key_file_(key_folder_ / KEY_FILE_NAME) {}

bool DataProtection::looks_protected(std::string_view data) { return data.starts_with(MAGIC); }

Result<std::string> DataProtection::protect(std::string_view plain) const {
  if (auto ok = ready(); !ok) return std::unexpected(ok.error());
  Key key;
  if (!ZELMO_TRY(read_key(key_file_, key))) {
    if (auto made = make_private_directory(key_folder_); !made) return std::unexpected(made.error());
    std::string fresh(KEY_BYTES, '\0');
    ::randombytes_buf(fresh.data(), fresh.size());
    auto created = create_file_exclusive(key_file_, fresh, 0600);
    ::sodium_memzero(fresh.data(), fresh.size());
    if (!created) return std::unexpected(created.error());
    // Whether we made it or another start of the shell won the race, the file on disk is
    // the one key everybody uses.
    if (!ZELMO_TRY(read_key(key_file_, key))) return fail(key_file_.string() + ": the data protection key vanished");
  }

  std::string blob(MAGIC);
  // Layout: MAGIC, a 24-byte nonce, the sealed text, a 16-byte tag; 10 bytes of plain text give
  // MAGIC.size() + 50 bytes.
  blob.resize(MAGIC.size() + NONCE_BYTES + plain.size() + TAG_BYTES);
  auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + MAGIC.size());
  ::randombytes_buf(nonce, NONCE_BYTES);
  unsigned long long sealed_size = 0;
  ::crypto_aead_xchacha20poly1305_ietf_encrypt(nonce + NONCE_BYTES, &sealed_size, bytes(plain), plain.size(),
                                               bytes(MAGIC), MAGIC.size(), nullptr, nonce, key.data());
  // Trims to the length encrypt reports (plain text plus tag), which keeps the layout above exact.
  blob.resize(MAGIC.size() + NONCE_BYTES + static_cast<std::size_t>(sealed_size));
  return blob;
}

Result<std::string> DataProtection::unprotect(std::string_view blob) const {
  if (auto ok = ready(); !ok) return std::unexpected(ok.error());
  if (!looks_protected(blob)) return fail("the data is not protected");
  // The shortest valid blob is MAGIC, a nonce and a tag with no text; anything shorter would make
  // sealed.size() - TAG_BYTES wrap around below.
  if (blob.size() < MAGIC.size() + NONCE_BYTES + TAG_BYTES) return fail("the protected data is truncated");
  Key key;
  if (!ZELMO_TRY(read_key(key_file_, key)))
    return fail("the data protection key " + key_file_.string() + " does not exist");
  const auto* nonce = bytes(blob.substr(MAGIC.size(), NONCE_BYTES));
  const auto sealed = blob.substr(MAGIC.size() + NONCE_BYTES);
  // The plain text is the sealed part minus its tag.
  std::string plain(sealed.size() - TAG_BYTES, '\0');
  unsigned long long plain_size = 0;
  if (::crypto_aead_xchacha20poly1305_ietf_decrypt(reinterpret_cast<unsigned char*>(plain.data()), &plain_size,
                                                   nullptr, bytes(sealed), sealed.size(), bytes(MAGIC),
                                                   MAGIC.size(), nonce, key.data()) != 0) {
    // The tag check fails for altered bytes, an altered MAGIC (it is additional data) or a
    // different key; the output buffer is then discarded.
    return fail("the protected data is damaged or was protected with another key");
  }
  plain.resize(static_cast<std::size_t>(plain_size));
  return plain;
}

}  // namespace zelmo::platform
