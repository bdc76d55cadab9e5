#include "platform/durable_tree.hpp"

// Windows installs go through the installer, which owns its folders; nothing here publishes
// a folder tree there, so these are plain stand-ins that refuse or do nothing.

namespace zelmo::platform {

Result<void> sync_tree(const std::filesystem::path&) { return {}; }

Result<void> sync_folder_entries(const std::filesystem::path&) { return {}; }

Result<void> exchange_entries(const std::filesystem::path&, const std::filesystem::path& second) {
  return fail(second.string() + ": swapping folders is not supported on Windows");
}

}  // namespace zelmo::platform
