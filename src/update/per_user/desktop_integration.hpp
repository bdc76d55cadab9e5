#pragma once
// What makes a per-user install reachable: the launcher on the PATH, the desktop entry and
// icons under $XDG_DATA_HOME, and on request the autostart entry, all pointing at the
// install's `current` version.

#include "update/per_user/install_root.hpp"
#include "update/update_error.hpp"

#include <filesystem>
#include <string>

namespace zelmo::update::per_user {

inline constexpr std::string_view DESKTOP_FILE = "com.zelmo.pos.desktop";
inline constexpr std::string_view ICON_FILE = "com.zelmo.pos.png";

// The sh script that starts the current version of the install at `install_root` with the
// arguments it was given; while a version is on probation and fails its self-check, the
// version it replaced instead.
std::string launcher_script(const std::filesystem::path& install_root);
// `path` as one argument of a desktop entry's Exec key.
std::string desktop_exec_argument(const std::filesystem::path& path);
// The desktop entry: `shipped` (the program folder's own, may be empty) with its Exec and
// TryExec keys pointing at `launcher`, or a plain entry when nothing was shipped.
std::string desktop_entry(const std::string& shipped, const std::filesystem::path& launcher);

struct DesktopIntegration {
  std::filesystem::path launcher;       // ~/.local/bin/zelmo-pos
  std::filesystem::path desktop_entry;  // $XDG_DATA_HOME/applications/com.zelmo.pos.desktop
  std::filesystem::path icons;          // $XDG_DATA_HOME/icons/hicolor
  std::filesystem::path autostart;      // $XDG_CONFIG_HOME/autostart/com.zelmo.pos.desktop
};

UpdateResult<DesktopIntegration> user_desktop_integration();

// Writes the launcher, the desktop entry and the icons of `program_folder`, and the
// autostart entry when asked.
UpdateResult<void> integrate_with_desktop(const DesktopIntegration& places, const InstallRoot& root,
                                          const std::filesystem::path& program_folder, bool autostart);

}  // namespace zelmo::update::per_user
