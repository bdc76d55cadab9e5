#pragma once
// Endpoint addresses: the https-only rule for configured endpoints, and the placeholders
// filled in before each manifest request.

#include "config/shell_configuration.hpp"
#include "update/update_error.hpp"

#include <string>
#include <string_view>

namespace zelmo::update {

// Every endpoint must be an absolute URL with the scheme "https"; otherwise
// "The configured updater endpoint must use a secure protocol like `https`.".
UpdateResult<void> check_updater_endpoints(const config::UpdaterConfig& updater);

// The version as it goes into a URL: bytes 0x00-0x1F, "+", 0x7F and 0x80 up as %XX.
std::string encode_version_for_url(std::string_view version);

// Fills "{{current_version}}", "{{target}}", "{{arch}}" and "{{bundle_type}}" (first in their
// percent-encoded form, then plain) everywhere they occur.
std::string fill_endpoint_placeholders(std::string_view endpoint, std::string_view current_version,
                                       const config::BuildTarget& target);

// Placeholders filled, then parsed; the error (kind UrlParse) is the URL parser's message.
UpdateResult<std::string> prepare_endpoint_url(std::string_view endpoint, std::string_view current_version,
                                               const config::BuildTarget& target);

}  // namespace zelmo::update
