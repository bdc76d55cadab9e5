/*
 * Creates a fresh folder for an update's installer under a parent, drawing random alphanumeric
 * suffixes after a product-version prefix until the platform reports it created a folder that was
 * not already there. It also finds the user's temporary folder to serve as that parent. Random
 * indices come through a RandomIndex function, libsodium's uniform generator by default.
 */
#include "update/temporary_folder.hpp"

#include "platform/confined_directory.hpp"

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

namespace zelmo::update {
namespace {

constexpr std::string_view NAME_ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

}  // namespace

std::size_t system_random_index(std::size_t bound) {
  // sodium_init is idempotent and thread-safe; a failure leaves no generator to use.
  if (sodium_init() < 0) return 0;
  return randombytes_uniform(static_cast<std::uint32_t>(bound));
}

UpdateResult<std::filesystem::path> create_update_folder(const std::filesystem::path& parent,
                                                         std::string_view product_name, std::string_view version,
                                                         const RandomIndex& random_index) {
  std::error_code error;
  const auto base = std::filesystem::absolute(parent, error);
  if (error) return update_fail(UpdateErrorKind::Io, error.message());
  std::string prefix;
  prefix.append(product_name).append("-").append(version).append("-updater-");
  for (std::size_t attempt = 0; attempt < TEMPORARY_NAME_ATTEMPTS; ++attempt) {
    std::string name = prefix;
    // The modulo keeps any index a supplied RandomIndex returns inside the 62 characters: 70
    // becomes 8, which is 'I'.
    for (std::size_t i = 0; i < TEMPORARY_NAME_RANDOM_CHARACTERS; ++i)
      name += NAME_ALPHABET[random_index(NAME_ALPHABET.size()) % NAME_ALPHABET.size()];
    auto folder = base / name;
    const auto created = platform::create_directory_if_absent(folder);
    // A creation error ends the search at once; only an existing name is drawn again.
    if (!created) return update_fail(UpdateErrorKind::Io, created.error().message);
    // An already existing folder is never returned.
    if (*created == platform::DirectoryCreation::Created) return folder;
  }
  return update_fail(UpdateErrorKind::Io, "too many temporary files exist");
}

std::filesystem::path user_temporary_folder() {
#ifdef _WIN32
  // GetTempPathW: the folder Windows reports for the user, in UTF-16.
  std::error_code error;
  if (auto folder = std::filesystem::temp_directory_path(error); !error) return folder;
  return ".";
#endif
  // The first non-empty variable in this order wins.
  for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return "/tmp";
}

}  // namespace zelmo::update
