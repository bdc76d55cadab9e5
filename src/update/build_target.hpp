#pragma once
// What the updater calls this build: operating system, architecture and installer kind, and
// the platform keys it looks up in a per-platform manifest.

#include "config/shell_configuration.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

// "deb", "rpm", "appimage", "msi" or "nsis" as recorded at packaging; anything else is
// "unknown".
std::string installer_kind_name(std::string_view recorded);

// "{os}-{arch}-{kind}" then "{os}-{arch}"; only the latter when the kind is "unknown".
std::vector<std::string> target_platform_keys(const config::BuildTarget& target);

// The keys as the fallback-platforms message lists them: ["a", "b"].
std::string format_platform_keys(const std::vector<std::string>& keys);

}  // namespace zelmo::update
