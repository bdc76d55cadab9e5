#pragma once
// Making a folder tree survive a power cut before it is published: every file's data and
// every folder's entries flushed to the disk, and two folders swapped in one step.

#include "platform/error.hpp"

#include <filesystem>

namespace zelmo::platform {

// Flushes the data of every regular file under `folder`, then every folder under it from
// the deepest up, `folder` itself last.
Result<void> sync_tree(const std::filesystem::path& folder);

// Flushes the entries of one folder (what a rename or a new link changed in it).
Result<void> sync_folder_entries(const std::filesystem::path& folder);

// Swaps two existing entries of the same file system in one step, so each name always
// names a whole folder: the old and the new never both lack it.
Result<void> exchange_entries(const std::filesystem::path& first, const std::filesystem::path& second);

}  // namespace zelmo::platform
