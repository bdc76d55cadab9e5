/*
 * Keeps the updater's remembered values as small files in one folder. Each getter goes through
 * read(), then parses a decimal line or a JSON object with string members, and returns none on any
 * mismatch. Each setter goes through write(), which makes the folder private and then replaces the
 * whole file atomically with mode 0600, so a reader sees either the old or the new content.
 * rollout_group_or_draw and raise_highest_sequence read before they write, so a valid kept value
 * wins over a new one.
 */
#include "update/update_state.hpp"

#include "platform/durable_files.hpp"
#include "platform/random.hpp"
#include "platform/user_folders.hpp"
#include "update/rfc3339.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <charconv>
#include <system_error>

namespace zelmo::update {
namespace {

using json = nlohmann::json;

// Every file here is a line or a small JSON object.
constexpr std::size_t STATE_FILE_MAX_BYTES = 64 * 1024;

// Every failure of the platform file helpers becomes an Io update error that carries the
// platform's message.
std::unexpected<UpdateError> state_fail(const Error& error) { return update_fail(UpdateErrorKind::Io, error.message); }

// A whole decimal number, optionally followed by one line feed.
std::optional<std::uint64_t> read_decimal(std::string_view text) {
  // Only one trailing line feed is dropped, so "7\n\n" keeps a "\n" that from_chars stops at, and
  // the end check rejects it. An empty text, a leading sign, any other trailing byte, or a value
  // above the uint64 range also gives none.
  if (text.ends_with('\n')) text.remove_suffix(1);
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<json> read_object(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  // Parsing without exceptions turns malformed text into a discarded value, which is not an
  // object. Bad JSON therefore reads as nothing kept, just like a missing file.
  json document = json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (!document.is_object()) return std::nullopt;
  return document;
}

std::optional<std::string> string_member(const json& object, const char* name) {
  const auto it = object.find(name);
  // A member of another type, such as a number or null, counts as missing rather than being
  // converted.
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

// Fails only when the user's state folder cannot be found. The returned path is not created here;
// write() creates it when the first value is kept.
UpdateResult<std::filesystem::path> update_state_folder(std::string_view identifier) {
  auto state = platform::user_state_folder();
  if (!state) return state_fail(state.error());
  return *state / std::string(identifier) / "updater";
}

std::optional<std::string> UpdateState::read(std::string_view name) const {
  // An empty folder path is how "no state folder" is represented, so every getter returns none.
  if (folder_.empty()) return std::nullopt;  // no state folder: nothing was ever kept
  auto content = platform::read_file_if_exists(folder_ / std::string(name), STATE_FILE_MAX_BYTES);
  // A read error and an absent file both collapse to none here, so callers cannot tell them apart.
  if (!content || !*content) return std::nullopt;
  return std::move(**content);
}

UpdateResult<void> UpdateState::write(std::string_view name, std::string_view content) const {
  // The folder is made before every write, so the first value kept creates it.
  if (auto made = platform::make_private_directory(folder_); !made) return state_fail(made.error());
  if (auto written = platform::replace_file_atomic(folder_ / std::string(name), content, 0600); !written) {
    return state_fail(written.error());
  }
  return {};
}

std::optional<int> UpdateState::rollout_group() const {
  const auto text = read(ROLLOUT_GROUP_FILE);
  if (!text) return std::nullopt;
  const auto group = read_decimal(*text);
  // A kept number of 100 or more is treated as no group. rollout_group_or_draw then draws a new
  // group and overwrites the file.
  if (!group || *group >= static_cast<std::uint64_t>(ROLLOUT_GROUPS)) return std::nullopt;
  return static_cast<int>(*group);
}

UpdateResult<int> UpdateState::rollout_group_or_draw() const {
  if (const auto kept = rollout_group()) return *kept;
  // Rejection sampling keeps every group equally likely: 256 is not a multiple of 100.
  int group = -1;
  while (group < 0) {
    std::array<unsigned char, 1> byte{};
    if (auto filled = platform::fill_random(byte); !filled) return state_fail(filled.error());
    // Bytes 0 to 199 map two each onto groups 0 to 99; for example, 57 and 157 both give 57. Bytes
    // 200 to 255 are drawn again, because otherwise groups 0 to 55 would each get three bytes.
    // Each draw ends the loop with probability 200/256.
    if (byte[0] < 200) group = byte[0] % ROLLOUT_GROUPS;
  }
  // The new group is kept before it is returned. If writing fails, the caller gets the error
  // instead of the group.
  if (auto written = write(ROLLOUT_GROUP_FILE, std::to_string(group) + "\n"); !written) {
    return std::unexpected(written.error());
  }
  return group;
}

std::optional<std::uint64_t> UpdateState::highest_sequence() const {
  const auto text = read(HIGHEST_SEQUENCE_FILE);
  if (!text) return std::nullopt;
  return read_decimal(*text);
}

UpdateResult<void> UpdateState::raise_highest_sequence(std::uint64_t sequence) const {
  // Equal or lower sequences leave the file untouched, so the kept value only grows. An unreadable
  // file counts as none and is overwritten.
  if (const auto kept = highest_sequence(); kept && *kept >= sequence) return {};
  return write(HIGHEST_SEQUENCE_FILE, std::to_string(sequence) + "\n");
}

std::optional<CheckRecord> UpdateState::last_check() const {
  const auto document = read_object(read(LAST_CHECK_FILE));
  if (!document) return std::nullopt;
  const auto time = string_member(*document, "time");
  const auto result = string_member(*document, "result");
  // Both members must be strings, and the time must parse as RFC 3339; otherwise the whole record
  // is none.
  if (!time || !result) return std::nullopt;
  const auto moment = parse_rfc3339(*time);
  if (!moment) return std::nullopt;
  return CheckRecord{*moment, *result};
}

UpdateResult<void> UpdateState::record_check(const CheckRecord& record) const {
  const json document = {{"time", format_rfc3339_utc(record.time)}, {"result", record.result}};
  // An indent of -1 writes one compact line. error_handler_t::replace swaps invalid UTF-8 in the
  // result text, such as an error message, for U+FFFD instead of throwing.
  return write(LAST_CHECK_FILE, document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

std::optional<WaitingOffer> UpdateState::waiting_offer() const {
  const auto document = read_object(read(WAITING_OFFER_FILE));
  if (!document) return std::nullopt;
  const auto version = string_member(*document, "version");
  const auto found = string_member(*document, "found");
  if (!version || !found) return std::nullopt;
  // A record whose "found" time does not parse is discarded whole, the same as a missing file.
  const auto moment = parse_rfc3339(*found);
  if (!moment) return std::nullopt;
  return WaitingOffer{*version, *moment};
}

UpdateResult<void> UpdateState::keep_waiting_offer(const WaitingOffer& offer) const {
  const json document = {{"version", offer.version}, {"found", format_rfc3339_utc(offer.found)}};
  return write(WAITING_OFFER_FILE, document.dump(-1, ' ', false, json::error_handler_t::replace) + "\n");
}

UpdateResult<void> UpdateState::forget_waiting_offer() const {
  std::error_code ignored;
  // std::filesystem::remove reports no error for a file that does not exist, so forgetting twice
  // succeeds. Only a real removal failure becomes an Io error.
  std::filesystem::remove(folder_ / std::string(WAITING_OFFER_FILE), ignored);
  if (ignored) return update_fail(UpdateErrorKind::Io, ignored.message());
  return {};
}

}  // namespace zelmo::update
