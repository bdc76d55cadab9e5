#pragma once
// Where the service executable is found: next to the shell.

#include "platform/error.hpp"

#include <filesystem>
#include <string_view>

namespace zelmo::service {

// `shell_executable`'s folder, or that folder's parent when it is named "deps", joined with
// "zelmo-sidecar"; ".exe" is appended when `target_os` is "windows".
Result<std::filesystem::path> service_executable_path(const std::filesystem::path& shell_executable,
                                                      std::string_view target_os);

}  // namespace zelmo::service
