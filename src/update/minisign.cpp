/*
 * Parses minisign public keys and signatures that arrive as base64 of the whole key or .sig file.
 * Each reader decodes that outer layer to UTF-8 text and splits it into lines. It then decodes the
 * inner base64 of the lines it needs to fixed lengths and copies fields out at fixed offsets,
 * checking the algorithm last. Nothing here checks a signature against data.
 */
#include "update/minisign.hpp"

#include "update/base64.hpp"
#include "text/utf8_text.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace zelmo::update {
namespace {

constexpr std::string_view TRUSTED_COMMENT_PREFIX = "trusted comment: ";

std::unexpected<UpdateError> invalid_encoding() {
  return update_fail(UpdateErrorKind::Signature, "Invalid encoding in minisign data");
}

std::unexpected<UpdateError> unsupported_algorithm() {
  return update_fail(UpdateErrorKind::Signature, "This signature algorithm is not supported by this implementation");
}

// The outer base64 layer: the text as the manifest or the configuration carries it, decoded
// to the minisign file's text.
UpdateResult<std::string> decode_file_text(std::string_view text) {
  auto bytes = decode_base64(text);
  if (!bytes) return std::unexpected(bytes.error());
  // The bytes are copied into a string so they can be tested as UTF-8; invalid text gets a message
  // that quotes the original input.
  std::string file(bytes->begin(), bytes->end());
  if (!text::is_valid_utf8(file)) {
    return update_fail(UpdateErrorKind::Signature,
                       "The signature " + std::string(text) +
                           " could not be decoded, please check if it is a valid base64 string. The signature "
                           "must be the whole content of the `.sig` file produced when the release was signed, "
                           "given as a string.");
  }
  return file;
}

// Lines split at line feeds; a carriage return right before a line feed is dropped.
std::vector<std::string_view> split_lines(std::string_view file) {
  std::vector<std::string_view> lines;
  // Example: "a\r\nb\n" gives {"a", "b"}. A trailing line feed adds no empty line, but a blank
  // line in the middle is kept.
  while (!file.empty()) {
    const std::size_t end = file.find('\n');
    std::string_view line = file.substr(0, end);
    if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    file.remove_prefix(end + 1);
  }
  return lines;
}

// An inner base64 field of the file, which must decode to exactly `size` bytes.
std::optional<std::vector<std::uint8_t>> decode_field(std::string_view line, std::size_t size) {
  auto bytes = decode_base64(line);
  // A wrong length counts the same as bad base64, so callers report both as "Invalid encoding".
  if (!bytes || bytes->size() != size) return std::nullopt;
  return std::move(*bytes);
}

template <std::size_t N>
void copy_into(std::array<std::uint8_t, N>& target, const std::vector<std::uint8_t>& source, std::size_t offset) {
  // Precondition: source holds at least offset + N bytes. Callers meet it because decode_field has
  // already fixed the length.
  std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(offset), N, target.begin());
}

}  // namespace

UpdateResult<MinisignPublicKey> read_minisign_public_key(std::string_view text) {
  auto file = decode_file_text(text);
  if (!file) return std::unexpected(file.error());
  const auto lines = split_lines(*file);
  // The first line is a comment and is never read; the key field is the second line.
  if (lines.size() < 2) return invalid_encoding();
  const auto bytes = decode_field(lines[1], 2 + MINISIGN_KEY_ID_BYTES + 32);
  if (!bytes) return invalid_encoding();

  MinisignPublicKey key;
  copy_into(key.algorithm, *bytes, 0);
  copy_into(key.key_id, *bytes, 2);
  copy_into(key.key, *bytes, 2 + MINISIGN_KEY_ID_BYTES);
  // The algorithm is checked only after the length, so a field of the wrong length is an encoding
  // error rather than an unsupported algorithm.
  if (key.algorithm[0] != 'E' || (key.algorithm[1] != 'd' && key.algorithm[1] != 'D')) return unsupported_algorithm();
  return key;
}

UpdateResult<MinisignSignature> read_minisign_signature(std::string_view text) {
  auto file = decode_file_text(text);
  if (!file) return std::unexpected(file.error());
  const auto lines = split_lines(*file);
  // Four lines are needed, in order: comment, signature field, trusted comment line and global
  // signature.
  if (lines.size() < 4) return invalid_encoding();
  const auto bytes = decode_field(lines[1], 2 + MINISIGN_KEY_ID_BYTES + 64);
  if (!bytes) return invalid_encoding();
  if (!lines[2].starts_with(TRUSTED_COMMENT_PREFIX)) return invalid_encoding();
  const auto global = decode_field(lines[3], 64);
  if (!global) return invalid_encoding();

  MinisignSignature signature;
  copy_into(signature.algorithm, *bytes, 0);
  copy_into(signature.key_id, *bytes, 2);
  copy_into(signature.signature, *bytes, 2 + MINISIGN_KEY_ID_BYTES);
  // The trusted comment is the rest of the line after the prefix; split_lines has already removed
  // any carriage return.
  signature.trusted_comment = std::string(lines[2].substr(TRUSTED_COMMENT_PREFIX.size()));
  copy_into(signature.global_signature, *global, 0);
  if (signature.algorithm[0] != 'E' || (signature.algorithm[1] != 'd' && signature.algorithm[1] != 'D')) {
    return unsupported_algorithm();
  }
  return signature;
}

}  // namespace zelmo::update
