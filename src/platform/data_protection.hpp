#pragma once
// Per-user data protection. On Windows: DPAPI in the current user's scope (no extra
// entropy, no prompt), the blob exactly as DPAPI returns it; the key folder is not used.
// Elsewhere: an authenticated cipher (XChaCha20-Poly1305) under a 256-bit key kept in a
// 0600 file in a 0700 folder outside the data folder, the blob behind a fixed magic. Either
// way a protected blob starts with a fixed header, so content that was never protected is
// told apart cleanly from a damaged blob or one made under another key (or user).

#include "platform/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace zelmo::platform {

class DataProtection {
 public:
  // `key_folder` holds (or will hold) the key file.
  explicit DataProtection(std::filesystem::path key_folder);

  static constexpr std::string_view MAGIC = "ZELMO-DP1\n";
  static constexpr std::string_view KEY_FILE_NAME = "data-protection.key";

  // Whether `data` starts like a protected blob (the magic; on Windows DPAPI's own header).
  static bool looks_protected(std::string_view data);

  // Encrypts under the user's key, creating the key on first use. An existing key file is
  // never replaced, even when it can't be read: blobs made under it would be lost.
  Result<std::string> protect(std::string_view plain) const;
  // Decrypts a blob; fails on a damaged blob, a blob made under another key, or a missing
  // or unreadable key (which is then not created).
  Result<std::string> unprotect(std::string_view blob) const;

  const std::filesystem::path& key_file() const { return key_file_; }

 private:
  std::filesystem::path key_folder_;
  std::filesystem::path key_file_;
};

}  // namespace zelmo::platform
