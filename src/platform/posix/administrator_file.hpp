#pragma once
// An administrator's file: read only when root owns it and its folder, and neither can be
// written by group or others.

#include "platform/administrator_policy_source.hpp"

#include <filesystem>

namespace zelmo::platform {

// Where the machine's policy lives.
inline constexpr const char* ADMINISTRATOR_POLICY_FILE = "/etc/zelmo-pos/policy.json";

// Reads `file` (at most 1 MiB). A missing file or folder is NoPolicy; a symbolic link, a file
// that is not regular, or one that root does not own or that others may write is Untrusted.
Result<PolicyLookup> read_administrator_file(const std::filesystem::path& file);

}  // namespace zelmo::platform
