/*
 * Turns an update response body into an UpdateManifest and picks the package for this build.
 * decode_manifest_body first bounds the nesting depth with a plain character scan, then parses
 * without exceptions. read_update_manifest checks the version, the optional notes and pub_date,
 * then reads either the per-platform map or the top-level url and signature. select_package walks
 * the caller's platform keys in order over that result. Every failure is returned as an
 * UpdateError value, never thrown.
 */
#include "update/manifest.hpp"

#include "update/build_target.hpp"
#include "update/rfc3339.hpp"
#include "update/semver.hpp"
#include "update/url.hpp"

#include <nlohmann/json.hpp>

namespace zelmo::update {
namespace {

using json = nlohmann::json;

std::unexpected<UpdateError> manifest_fail(std::string message) {
  return update_fail(UpdateErrorKind::ManifestFormat, std::move(message));
}

std::string type_name(const json& value) {
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::object: return "map";
    case json::value_t::array: return "sequence";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer";
    case json::value_t::number_float: return "floating point";
    default: return "value";
  }
}

// A member's value, with JSON null counted as absent.
const json* member(const json& object, std::string_view name) {
  const auto it = object.find(name);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Optional string member: absent, or the text, or a type error.
UpdateResult<std::optional<std::string>> optional_string(const json& object, std::string_view name) {
  const json* value = member(object, name);
  if (value == nullptr) return std::optional<std::string>{};
  if (!value->is_string()) {
    return manifest_fail("invalid type: " + type_name(*value) + ", expected a string for field `" +
                         std::string(name) + "`");
  }
  return std::optional<std::string>(value->get<std::string>());
}

UpdateResult<std::string> required_string(const json& object, std::string_view name) {
  // A present value that is not a string fails as a type error before the presence check, so only
  // an absent or null member gives "missing field".
  auto value = optional_string(object, name);
  if (!value) return std::unexpected(value.error());
  if (!*value) return manifest_fail("missing field `" + std::string(name) + "`");
  return std::move(**value);
}

// This only checks that the text parses as an absolute URL; on failure the parser's message is
// appended to the error.
UpdateResult<std::string> absolute_url(std::string text) {
  if (auto parsed = parse_absolute_url(text); !parsed) {
    return manifest_fail("invalid value for field `url`: " + parsed.error());
  }
  return text;  // taken unchanged: the signature protects the package, not the address
}

UpdateResult<PackageEntry> read_platform_entry(const json& value) {
  if (!value.is_object()) {
    return manifest_fail("invalid type: " + type_name(value) + ", expected a platform entry map");
  }
  // Checks run url, then signature, then URL validity, so an entry missing its signature reports
  // that before a malformed address.
  auto url = required_string(value, "url");
  if (!url) return std::unexpected(url.error());
  auto signature = required_string(value, "signature");
  if (!signature) return std::unexpected(signature.error());
  auto checked_url = absolute_url(std::move(*url));
  if (!checked_url) return std::unexpected(checked_url.error());
  return PackageEntry{std::move(*checked_url), std::move(*signature)};
}

UpdateResult<PackageEntry> read_single_package(const json& document) {
  auto url = optional_string(document, "url");
  if (!url) return std::unexpected(url.error());
  // The single-package form reports absence with its own kinds, UrlNotSet and SignatureNotSet; a
  // value of the wrong type is still ManifestFormat.
  if (!*url) return update_fail(UpdateErrorKind::UrlNotSet, "the `url` field was not set on the updater response");
  auto signature = optional_string(document, "signature");
  if (!signature) return std::unexpected(signature.error());
  if (!*signature) {
    return update_fail(UpdateErrorKind::SignatureNotSet, "the `signature` field was not set on the updater response");
  }
  auto checked_url = absolute_url(std::move(**url));
  if (!checked_url) return std::unexpected(checked_url.error());
  return PackageEntry{std::move(*checked_url), std::move(**signature)};
}

// Deepest nesting of arrays and objects, counted without parsing so that a hostile body
// cannot exhaust the stack of any later recursive walk over the value.
bool nesting_within(std::string_view body, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (char c : body) {
    // Inside a string, brackets are ignored and a backslash consumes the next character, so an
    // escaped quote does not end the string.
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // Example with a limit of 128: 128 opening brackets pass and the 129th returns false.
      // Closers at depth zero are skipped; balance is left to the parser.
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace

UpdateResult<nlohmann::json> decode_manifest_body(std::string_view body) {
  // A refused depth and a parse failure give the same Network error.
  const auto decode_error = [] { return update_fail(UpdateErrorKind::Network, "error decoding response body"); };
  if (!nesting_within(body, MANIFEST_MAX_DEPTH)) return decode_error();
  // With exceptions off, a malformed body yields a discarded value instead of throwing.
  json document = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded()) return decode_error();
  return document;
}

UpdateResult<UpdateManifest> read_update_manifest(nlohmann::json document) {
  if (!document.is_object()) {
    return manifest_fail("invalid type: " + type_name(document) + ", expected a manifest map");
  }
  UpdateManifest manifest;

  auto version_text = required_string(document, "version");
  if (!version_text) return std::unexpected(version_text.error());
  std::string_view version = *version_text;
  while (version.starts_with('v')) version.remove_prefix(1);
  auto parsed = parse_semver(version);
  if (!parsed) return manifest_fail(std::move(parsed.error()));
  manifest.version = std::move(*parsed);

  auto notes = optional_string(document, "notes");
  if (!notes) return std::unexpected(notes.error());
  manifest.notes = std::move(*notes);

  auto pub_date = optional_string(document, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  // An absent or null pub_date is accepted; only text that is present must pass the RFC 3339
  // check.
  if (*pub_date && !is_rfc3339_date_time(**pub_date)) {
    return manifest_fail("invalid value for field `pub_date`: `" + **pub_date +
                         "` is not an RFC 3339 date-time with an offset");
  }
  manifest.pub_date = std::move(*pub_date);

  // A non-null platforms member selects the per-platform form, and the top-level url and signature
  // are then never read. A null platforms falls back to the single form.
  if (const json* platforms = member(document, "platforms")) {
    if (!platforms->is_object()) {
      return manifest_fail("invalid type: " + type_name(*platforms) + ", expected a map for field `platforms`");
    }
    std::map<std::string, PackageEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_platform_entry(value);
      // One bad entry fails the whole manifest. The std::map keeps entries in key order.
      if (!entry) return std::unexpected(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    manifest.platforms = std::move(entries);
  } else {
    auto single = read_single_package(document);
    if (!single) return std::unexpected(single.error());
    manifest.single = std::move(*single);
  }

  // The parsed document is kept behind a shared pointer, so members not read here stay reachable.
  manifest.raw = std::make_shared<const json>(std::move(document));
  return manifest;
}

UpdateResult<PackageEntry> select_package(const UpdateManifest& manifest,
                                          const std::vector<std::string>& platform_keys) {
  // Without a platform map, the single entry is returned whatever the keys are. With neither form,
  // the error is the same UrlNotSet as a missing url.
  if (!manifest.platforms) {
    if (manifest.single) return *manifest.single;
    return update_fail(UpdateErrorKind::UrlNotSet, "the `url` field was not set on the updater response");
  }
  // Keys are tried in the caller's order and the first present key wins. With a map and an empty
  // key list, the result is TargetNotFound.
  for (const std::string& key : platform_keys) {
    if (const auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  return update_fail(UpdateErrorKind::TargetNotFound, "None of the fallback platforms `" +
                                                          format_platform_keys(platform_keys) +
                                                          "` were found in the response `platforms` object");
}

}  // namespace zelmo::update
