#include "service/secrets.hpp"

#include "platform/durable_files.hpp"
#include "platform/random.hpp"
#include "text/utf8_text.hpp"

#include <array>

namespace zelmo::service {
namespace {

constexpr unsigned SECRETS_FILE_MODE = 0600;
// The record is a few hundred bytes; anything far larger is not it, and is not read whole.
constexpr std::size_t SECRETS_FILE_MAX_BYTES = 1024 * 1024;

// An existing file that can't be used: say which, what is wrong, and that it is intact.
Error untouched(const std::filesystem::path& file, const std::string& what) {
  return Error{"the secrets file " + file.string() + " can't be used: " + what +
               ". It was left untouched and no new secrets were made; it may hold the only copy of the "
               "database key"};
}

// Storing the file failed: say which file, then what the system said.
std::unexpected<Error> not_written(const std::filesystem::path& file, const Error& error) {
  return std::unexpected(Error{"the secrets file " + file.string() + " can't be written: " + error.message});
}

Result<Secretos> generate_secrets() {
  Secretos secrets;
  secrets.jwt = ZELMO_TRY(generate_secret());
  secrets.scanner = ZELMO_TRY(generate_secret());
  secrets.db = ZELMO_TRY(generate_secret());
  return secrets;
}

Result<std::string> protected_form(const Secretos& secrets, const platform::DataProtection& protection) {
  return protection.protect(serialize_secrets(secrets));
}

}  // namespace

Result<std::string> generate_secret() {
  std::array<unsigned char, 32> bytes{};
  if (auto filled = platform::fill_random(bytes); !filled) return std::unexpected(filled.error());
  static constexpr char DIGITS[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const unsigned char byte : bytes) {
    text.push_back(DIGITS[byte >> 4]);
    text.push_back(DIGITS[byte & 0x0F]);
  }
  bytes.fill(0);
  return text;
}

Result<Secretos> load_or_create_secrets(const std::filesystem::path& secrets_file,
                                        const platform::DataProtection& protection) {
  // Two passes at most: the second only when another start of the shell created the file
  // between our look and our create.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto content = platform::read_file_if_exists(secrets_file, SECRETS_FILE_MAX_BYTES);
    if (!content) return std::unexpected(untouched(secrets_file, "it can't be read (" + content.error().message + ")"));

    if (!*content) {
      const Secretos secrets = ZELMO_TRY(generate_secrets());
      const std::string blob = ZELMO_TRY(protected_form(secrets, protection));
      const auto outcome = platform::create_file_exclusive(secrets_file, blob, SECRETS_FILE_MODE);
      if (!outcome) return not_written(secrets_file, outcome.error());
      if (*outcome == platform::CreateOutcome::Created) return secrets;
      continue;  // someone else's file now exists: use theirs
    }

    const std::string& stored = **content;
    std::string json_text;
    const bool plain_form = !platform::DataProtection::looks_protected(stored);
    if (plain_form) {
      json_text = stored;
    } else {
      auto opened = protection.unprotect(stored);
      if (!opened) return std::unexpected(untouched(secrets_file, "it can't be unprotected (" + opened.error().message + ")"));
      json_text = std::move(*opened);
    }
    if (!text::is_valid_utf8(json_text)) return std::unexpected(untouched(secrets_file, "its text is not valid UTF-8"));
    auto secrets = parse_secrets(json_text);
    if (!secrets) return std::unexpected(untouched(secrets_file, "it is not the secrets record: " + secrets.error().message));

    if (plain_form) {
      const std::string blob = ZELMO_TRY(protected_form(*secrets, protection));
      if (auto stored_again = platform::replace_file_atomic(secrets_file, blob, SECRETS_FILE_MODE); !stored_again)
        return not_written(secrets_file, stored_again.error());
    }
    return secrets;
  }
  // The name is taken but nothing can be read through it: a link to nothing, or a file
  // that keeps vanishing. Either way it is not ours to replace.
  return std::unexpected(untouched(secrets_file, "the name is taken but no file can be read through it"));
}

}  // namespace zelmo::service
