#pragma once
// Program folders in the per-user installation: made whole in a hidden folder next to the
// others, checked, then moved under their version's name, so versions/<v>/ is either
// absent or complete. A failed attempt leaves nothing behind.

#include "update/per_user/install_root.hpp"
#include "update/update_error.hpp"

#include <filesystem>
#include <functional>
#include <string_view>

namespace zelmo::update::per_user {

// What a program folder holds, as the archive and the installed versions lay it out.
inline constexpr std::string_view PROGRAM_FOLDER_ENTRIES[] = {"zelmo-pos", "zelmo-sidecar", "ui", "drizzle", "share"};

// Where a folder is made before it takes its version's name, and where a replaced one waits
// to be deleted; anything under these names is a leftover when no install runs.
inline constexpr std::string_view STAGING_PREFIX = ".incoming-";
inline constexpr std::string_view SET_ASIDE_PREFIX = ".outgoing-";

// Fills the new folder (which exists and is empty).
using FolderFiller = std::function<UpdateResult<void>(const std::filesystem::path& folder)>;
// Proves the filled folder fit to run before it takes its version's name.
using FolderCheck = std::function<UpdateResult<void>(const std::filesystem::path& folder)>;

// Whether the shell and the service are there as regular files the user can run.
UpdateResult<void> check_program_folder(const std::filesystem::path& folder);

// Makes versions/<version>/ from `fill`, checks it (and runs `prove` on it, when given),
// flushes it to the disk and returns its path. Staging leftovers of killed attempts are
// cleared first. An existing folder of that version is replaced in one swap and deleted
// after, so the name always holds a whole folder.
UpdateResult<std::filesystem::path> add_version(const InstallRoot& root, std::string_view version,
                                                const FolderFiller& fill, const FolderCheck& prove = {});

// Copies the program folder's entries (PROGRAM_FOLDER_ENTRIES) from `source` into
// `destination`, keeping the permission bits but never set-user-ID, set-group-ID or sticky.
UpdateResult<void> copy_program_folder(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace zelmo::update::per_user
