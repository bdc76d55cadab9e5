#pragma once
// `zelmo-pos --install [--autostart]`, run from the unpacked archive: installs this program
// folder for the current user, without root and without a display.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update::per_user {

inline constexpr std::string_view INSTALL_OPTION = "--install";
inline constexpr std::string_view AUTOSTART_OPTION = "--autostart";

// Copies the folder of this executable into versions/<version>/, makes it current, keeps
// the previous version and no other, writes the launcher, desktop entry and icons (and the
// autostart entry when asked). Writes a one-line summary to standard output and returns 0,
// or writes the error to standard error and returns 1. The user's data is never touched.
int run_install_command(std::string_view version, const std::vector<std::string>& arguments);

}  // namespace zelmo::update::per_user
