#pragma once
// Per-user folders (XDG base directories; Windows known folders) and the canonical path of
// this executable.

#include "platform/error.hpp"

#include <filesystem>
#include <optional>

namespace zelmo::platform {

// $HOME (an absolute path), else the user's entry in the password database (Windows: the
// Profile known folder).
Result<std::filesystem::path> user_home_folder();
// $XDG_DATA_HOME, else ~/.local/share (Windows: RoamingAppData): where the service's data lives.
Result<std::filesystem::path> user_data_folder();
// $XDG_CONFIG_HOME, else ~/.config (Windows: LocalAppData): where the data-protection key lives.
Result<std::filesystem::path> user_config_folder();
// $XDG_STATE_HOME, else ~/.local/state (Windows: LocalAppData): state kept on this machine
// only, such as the web view profile and the log.
Result<std::filesystem::path> user_state_folder();
// $XDG_RUNTIME_DIR, the session's own folder, when it can be trusted and used: an absolute
// path to a folder of this user that no other user may enter and this user may write in.
// Otherwise an error saying why (Windows: always; the session is named by the system's own
// session namespace).
Result<std::filesystem::path> user_runtime_folder();

// The canonical path of this process's executable (symbolic links resolved; on Windows
// without a `\\?\` prefix). Determined on first use and the same for the rest of the run,
// even if the file is moved later.
Result<std::filesystem::path> executable_path();

}  // namespace zelmo::platform
