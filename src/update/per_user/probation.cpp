/*
 * Stores and reads back the probation and rejected-version records of the install root, and
 * carries out a rollback with them. Both records are written atomically with mode 0600 and read
 * with a 4096-byte bound. Parsing is strict: an unknown key, a malformed value or an unsafe
 * version name makes the record count as absent. roll_back writes the rejection before switching
 * `current` back. Only then does it remove the probation record and prune versions/ to the
 * previous version.
 */
#include "update/per_user/probation.hpp"

#include "platform/durable_files.hpp"

#include <sodium.h>

#include <array>
#include <charconv>
#include <sstream>
#include <system_error>

namespace zelmo::update::per_user {
namespace {

constexpr std::string_view PROBATION_FILE = "probation";
constexpr std::string_view REJECTED_FILE = "rejected-version";
// Both records are a few short lines; anything larger is not one of ours.
constexpr std::size_t RECORD_MAX_BYTES = 4096;

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto content = platform::read_file_if_exists(path, RECORD_MAX_BYTES);
  if (!content || !*content) return std::nullopt;
  // A missing file and a failed read both give no text.
  return std::move(**content);
}

// Exactly twice crypto_generichash_BYTES lowercase hex digits, which is the form
// signature_fingerprint produces.
bool is_fingerprint(std::string_view text) {
  return text.size() == 2 * crypto_generichash_BYTES &&
         text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// Non-empty, at most 64 characters, only lowercase hex digits and '-'.
bool is_boot_identifier(std::string_view text) {
  return !text.empty() && text.size() <= 64 && text.find_first_not_of("0123456789abcdef-") == std::string_view::npos;
}

}  // namespace

// For example, version 2.0.0, previous 1.9.0, stage Started and pid 4242, with no signature or
// boot, gives four lines: "version 2.0.0", "previous 1.9.0", "stage started", "pid 4242".
std::string format_probation(const ProbationRecord& record) {
  std::string text = "version " + record.version + "\nprevious " + record.previous + "\nstage ";
  text += record.stage == ProbationRecord::Stage::Started ? "started" : "installed";
  text += "\npid " + std::to_string(record.pid) + "\n";
  // Empty optional fields are left out, and parse_probation then leaves them empty.
  if (!record.signature.empty()) text += "signature " + record.signature + "\n";
  if (!record.boot.empty()) text += "boot " + record.boot + "\n";
  return text;
}

std::optional<ProbationRecord> parse_probation(std::string_view text) {
  ProbationRecord record;
  bool has_stage = false;
  // Lines split on '\n', and the last line needs no newline. A repeated key is accepted, and its
  // last value wins.
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const auto space = line.find(' ');
    // A line with no space rejects the whole record, including a blank line between others.
    if (space == std::string_view::npos) return std::nullopt;
    const auto key = line.substr(0, space);
    const auto value = line.substr(space + 1);
    if (key == "version") {
      record.version = value;
    } else if (key == "previous") {
      record.previous = value;
    } else if (key == "stage" && (value == "installed" || value == "started")) {
      record.stage = value == "started" ? ProbationRecord::Stage::Started : ProbationRecord::Stage::Installed;
      has_stage = true;
    } else if (key == "boot" && is_boot_identifier(value)) {
      record.boot = value;
    } else if (key == "signature" && is_fingerprint(value)) {
      record.signature = value;
    } else if (key == "pid") {
      // The whole value must parse as a long. Trailing text or overflow rejects the record.
      const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), record.pid);
      if (error != std::errc{} || rest != value.data() + value.size()) return std::nullopt;
    } else {
      // Unknown keys end up here. So do stage, boot and signature values that fail their checks.
      return std::nullopt;
    }
  }
  // pid, boot and signature may be absent. The stage is required, and both version names must be
  // folder-safe.
  if (!has_stage || !is_folder_safe_version(record.version) || !is_folder_safe_version(record.previous))
    return std::nullopt;
  return record;
}

std::optional<ProbationRecord> read_probation(const InstallRoot& root) {
  const auto text = read_text(root.path() / PROBATION_FILE);
  // A missing, unreadable or malformed file all give no record.
  return text ? parse_probation(*text) : std::nullopt;
}

UpdateResult<void> write_probation(const InstallRoot& root, const ProbationRecord& record) {
  auto written = platform::replace_file_atomic(root.path() / PROBATION_FILE, format_probation(record), 0600);
  if (!written) return update_fail(UpdateErrorKind::Io, written.error().message);
  return {};
}

void clear_probation(const InstallRoot& root) {
  std::error_code ignored;
  // A missing file is not an error, and any failure to remove is ignored.
  std::filesystem::remove(root.path() / PROBATION_FILE, ignored);
}

bool Rejection::covers(std::string_view offered_version, std::string_view offered_signature) const {
  if (offered_version != version) return false;
  // Without a fingerprint, the rejection covers every package of its version. With one, it covers
  // only a signature text whose fingerprint matches.
  return signature.empty() || signature == signature_fingerprint(offered_signature);
}

std::string signature_fingerprint(std::string_view signature_text) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(signature_text.data()),
                     signature_text.size(), nullptr, 0);
  // The buffer has room for the terminating NUL that sodium_bin2hex writes, and the returned
  // string leaves it out.
  std::array<char, 2 * crypto_generichash_BYTES + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data(), 2 * crypto_generichash_BYTES);
}

std::optional<Rejection> read_rejection(const InstallRoot& root) {
  auto text = read_text(root.path() / REJECTED_FILE);
  if (!text) return std::nullopt;
  // The version on the first line, then an optional "signature <fingerprint>" line.
  std::istringstream lines(*text);
  Rejection rejection;
  // The first line must be a folder-safe version. After it, blank lines are allowed, and any line
  // other than a valid signature line rejects the record.
  if (!std::getline(lines, rejection.version) || !is_folder_safe_version(rejection.version)) return std::nullopt;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("signature ") && is_fingerprint(std::string_view(line).substr(10))) {
      // substr(10) skips the "signature " prefix.
      rejection.signature = line.substr(10);
    } else if (!line.empty()) {
      return std::nullopt;
    }
  }
  return rejection;
}

UpdateResult<void> write_rejection(const InstallRoot& root, const Rejection& rejection) {
  std::string text = rejection.version + "\n";
  if (!rejection.signature.empty()) text += "signature " + rejection.signature + "\n";
  auto written = platform::replace_file_atomic(root.path() / REJECTED_FILE, text, 0600);
  if (!written) return update_fail(UpdateErrorKind::Io, written.error().message);
  return {};
}

// The previous folder must still exist before anything changes. The rejection is written before
// the switch, so a failure there leaves `current` untouched. If the process dies after the switch,
// the failed version is still refused.
UpdateResult<void> roll_back(const InstallRoot& root, const ProbationRecord& record) {
  std::error_code error;
  if (!std::filesystem::is_directory(root.version_folder(record.previous), error))
    return update_fail(UpdateErrorKind::ProgramFolder, "version " + record.previous + " is no longer installed");
  if (auto rejected = write_rejection(root, Rejection{record.version, record.signature}); !rejected) return rejected;
  if (auto switched = root.switch_current(record.previous); !switched) return switched;
  clear_probation(root);
  // Drops every other entry of versions/, including the rejected version's folder and any staging
  // left-overs.
  root.keep_only({record.previous});
  return {};
}

std::string rollback_line(const ProbationRecord& record, std::string_view reason) {
  return "[updater] la versi\xC3\xB3n " + record.version + " no lleg\xC3\xB3 a su ventana principal (" +
         std::string(reason) + "); se vuelve a la " + record.previous + "\n";
}

}  // namespace zelmo::update::per_user
