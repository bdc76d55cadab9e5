#pragma once
// Semantic Versioning 2.0.0: the strict parser and the order the updater uses to decide
// whether a release is newer. Precedence first; when precedence is equal, build metadata
// decides (so 1.0.2+1 is newer than 1.0.2).

#include "config/shell_configuration.hpp"

#include <compare>
#include <expected>
#include <string>
#include <string_view>

namespace zelmo::update {

// major.minor.patch[-pre][+build], nothing else. The error is the parser's own description,
// e.g. "unexpected end of input while parsing minor version number".
std::expected<config::SemanticVersion, std::string> parse_semver(std::string_view text);

// Major, minor, patch and pre-release only; build metadata is ignored.
std::strong_ordering compare_precedence(const config::SemanticVersion& a, const config::SemanticVersion& b);

// The order of build-metadata texts (without "+"); empty ranks below any.
std::strong_ordering compare_build_metadata(std::string_view a, std::string_view b);

// Precedence, then build metadata.
std::strong_ordering compare_versions(const config::SemanticVersion& a, const config::SemanticVersion& b);

}  // namespace zelmo::update
