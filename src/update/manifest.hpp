#pragma once
// The update manifest: decoding the response body and reading it with the updater's rules
// (exact member names, strict types, null counts as absent, unknown members ignored).

#include "config/shell_configuration.hpp"
#include "update/update_error.hpp"

#include <nlohmann/json_fwd.hpp>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

// Bodies nested deeper than this are refused before they are parsed.
inline constexpr std::size_t MANIFEST_MAX_DEPTH = 128;

struct PackageEntry {
  std::string url;
  std::string signature;
};

struct UpdateManifest {
  config::SemanticVersion version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // validated RFC 3339 text
  // Per-platform form when present; the top-level "url" and "signature" are then ignored.
  std::optional<std::map<std::string, PackageEntry>> platforms;
  std::optional<PackageEntry> single;  // single-package form
  std::shared_ptr<const nlohmann::json> raw;
};

// The body as JSON; anything else (including nesting deeper than MANIFEST_MAX_DEPTH) is
// "error decoding response body".
UpdateResult<nlohmann::json> decode_manifest_body(std::string_view body);

// Messages such as "missing field `version`", the version parser's message, or
// "the `url` field was not set on the updater response".
UpdateResult<UpdateManifest> read_update_manifest(nlohmann::json document);

// The package of this build: the first of `platform_keys` in the per-platform map, or the
// single-package form's; otherwise "None of the fallback platforms `[...]` were found in the
// response `platforms` object".
UpdateResult<PackageEntry> select_package(const UpdateManifest& manifest, const std::vector<std::string>& platform_keys);

}  // namespace zelmo::update
