/*
 * Implements the install root's link and folder operations. The current version is read back from
 * the `current` symlink, accepting only a target inside versions/, written relative or absolute,
 * whose name is a folder-safe version. A switch writes a fresh relative link under a random name,
 * renames it over `current`, then flushes the root folder. keep_only prunes versions/, and
 * version_running_from tells whether an executable sits in this root's versions folder.
 */
#include "update/per_user/install_root.hpp"

#include "platform/durable_tree.hpp"
#include "platform/user_folders.hpp"
#include "update/semver.hpp"
#include "update/temporary_folder.hpp"

#include <algorithm>
#include <system_error>

namespace zelmo::update::per_user {
namespace {

constexpr std::string_view ROOT_NAME = "zelmo-pos";

// Resolves what it can. On error, the input path is returned unchanged instead of failing.
std::filesystem::path canonical_or_self(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::weakly_canonical(path, error);
  return error ? path : resolved;
}

}  // namespace

bool is_folder_safe_version(std::string_view version) {
  // The '/' check keeps a name from adding a folder level; parse_semver decides everything else.
  return parse_semver(version).has_value() && version.find('/') == std::string_view::npos;
}

std::optional<std::string> InstallRoot::current_version() const {
  std::error_code error;
  const auto target = std::filesystem::read_symlink(current_link(), error);
  if (error) return std::nullopt;
  const auto parent = target.parent_path();
  // switch_current writes the relative form versions/<v>, and an absolute target into this root's
  // versions folder is accepted too. Any other target, such as ../other/1.0.0, reads as no
  // version.
  if (parent != "versions" && parent != versions()) return std::nullopt;
  const std::string version = target.filename().string();
  if (!is_folder_safe_version(version)) return std::nullopt;
  return version;
}

UpdateResult<void> InstallRoot::switch_current(std::string_view version) const {
  if (!is_folder_safe_version(version)) return update_fail(UpdateErrorKind::ProgramFolder, "invalid version folder name");
  const std::filesystem::path target = std::filesystem::path("versions") / version;
  // Up to 16 random names are tried. A name that is already taken is retried, and any other error
  // ends the switch. Eight letters out of 26 give 26^8 possible names.
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string name = ".current-";
    for (int i = 0; i < 8; ++i) name += static_cast<char>('a' + system_random_index(26));
    const auto temporary = path_ / name;
    std::error_code error;
    std::filesystem::create_symlink(target, temporary, error);
    if (error == std::errc::file_exists) continue;
    if (error) return update_fail(UpdateErrorKind::Io, temporary.string() + ": " + error.message());
    // rename replaces the existing `current` link in one step, so readers see either the old
    // target or the new one, never none.
    std::filesystem::rename(temporary, current_link(), error);
    if (error) {
      std::error_code ignored;
      // The temporary link is removed, so a failed switch leaves no stray .current- entry behind.
      std::filesystem::remove(temporary, ignored);
      return update_fail(UpdateErrorKind::Io, current_link().string() + ": " + error.message());
    }
    // The switch is only kept across a power cut once the folder holding the link is flushed.
    if (auto synced = platform::sync_folder_entries(path_); !synced)
      return update_fail(UpdateErrorKind::Io, synced.error().message);
    return {};
  }
  return update_fail(UpdateErrorKind::Io, "too many temporary files exist");
}

// Entries are collected first and removed after the walk. Names are compared exactly: with kept
// {"1.2.0"}, both "1.1.0" and ".incoming-x" go. If versions/ cannot be opened, nothing is removed.
void InstallRoot::keep_only(const std::vector<std::string>& kept) const {
  std::error_code error;
  std::vector<std::filesystem::path> doomed;
  for (std::filesystem::directory_iterator entry(versions(), error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    if (std::ranges::find(kept, name) == kept.end()) doomed.push_back(entry->path());
  }
  for (const auto& path : doomed) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
}

UpdateResult<InstallRoot> user_install_root() {
  auto data = platform::user_data_folder();
  if (!data) return update_fail(UpdateErrorKind::Io, data.error().message);
  return InstallRoot(*data / ROOT_NAME);
}

std::optional<std::string> version_running_from(const InstallRoot& root, const std::filesystem::path& executable) {
  // Both sides of the comparison go through canonical_or_self, so links resolve. For example,
  // <root>/current/zelmo-pos resolves to its version folder and gives that folder's version.
  const auto program = canonical_or_self(executable);
  if (program.filename() != SHELL_FILE) return std::nullopt;
  const auto folder = program.parent_path();
  if (canonical_or_self(folder.parent_path()) != canonical_or_self(root.versions())) return std::nullopt;
  const std::string version = folder.filename().string();
  if (!is_folder_safe_version(version)) return std::nullopt;
  return version;
}

}  // namespace zelmo::update::per_user
