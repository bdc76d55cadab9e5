#pragma once
// The per-user installation: $XDG_DATA_HOME/zelmo-pos with one program folder per version
// under versions/, and the `current` link that says which one runs. The link is switched by
// renaming a new link over it, so at every moment it names a whole version.

#include "update/update_error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update::per_user {

// The shell's executable inside a program folder.
inline constexpr std::string_view SHELL_FILE = "zelmo-pos";
// The local service's executable inside a program folder.
inline constexpr std::string_view SERVICE_FILE = "zelmo-sidecar";

class InstallRoot {
 public:
  explicit InstallRoot(std::filesystem::path path) : path_(std::move(path)) {}

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path versions() const { return path_ / "versions"; }
  std::filesystem::path version_folder(std::string_view version) const { return versions() / version; }
  std::filesystem::path current_link() const { return path_ / "current"; }
  // What a restart or the launcher starts: the shell of whatever version is current.
  std::filesystem::path current_shell() const { return current_link() / SHELL_FILE; }

  // The version `current` names, if it names one under versions/.
  std::optional<std::string> current_version() const;
  // Points `current` at versions/<version> in one rename, then flushes the install folder.
  // An error after the rename (the flush failed) leaves the link switched.
  UpdateResult<void> switch_current(std::string_view version) const;
  // Removes every entry of versions/ except the named versions (left-overs of interrupted
  // installs included). Failures to remove are ignored: they only cost disk space.
  void keep_only(const std::vector<std::string>& versions) const;

 private:
  std::filesystem::path path_;
};

// $XDG_DATA_HOME/zelmo-pos (default ~/.local/share/zelmo-pos).
UpdateResult<InstallRoot> user_install_root();

// The version a shell runs from when its canonical executable path is
// <root>/versions/<version>/zelmo-pos; none otherwise.
std::optional<std::string> version_running_from(const InstallRoot& root, const std::filesystem::path& executable);

// Whether `version` can name a folder: a semantic version text (digits, letters, '.', '-', '+').
bool is_folder_safe_version(std::string_view version);

}  // namespace zelmo::update::per_user
