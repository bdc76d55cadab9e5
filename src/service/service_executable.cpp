/*
 * Derives the service executable's path from the shell's own path.
 */
#include "service/service_executable.hpp"

namespace zelmo::service {

Result<std::filesystem::path> service_executable_path(const std::filesystem::path& shell_executable,
                                                      std::string_view target_os) {
  // A path with no parent, or one that is its own parent such as a root, gives no folder to look
  // in.
  if (!shell_executable.has_parent_path() || shell_executable.parent_path() == shell_executable)
    return fail("the shell's executable path " + shell_executable.string() + " has no parent folder");
  std::filesystem::path folder = shell_executable.parent_path();
  if (folder.filename() == "deps") folder = folder.parent_path();
  std::string name = "zelmo-sidecar";
  if (target_os == "windows") name += ".exe";
  return folder / name;
}

}  // namespace zelmo::service
