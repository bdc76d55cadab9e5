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

// The line that refuses `--install` for a shell of `installer_kind`, or none. The Debian
// package's shell is kept current by apt: a per-user copy of it would never update, and the
// launcher and autostart would prefer it to the package's.
std::optional<std::string> install_refusal(std::string_view installer_kind);

// Copies the folder of this executable into versions/<version>/ (once its shell passed its
// self-check; a re-install swaps the new copy in before the old one goes), makes it current,
// keeps the previous version and no other, writes the launcher, desktop entry and icons (and the
// autostart entry when asked). Writes a one-line summary to standard output and returns 0,
// or writes the error to standard error and returns 1. The user's data is never touched.
int run_install_command(std::string_view version, const std::vector<std::string>& arguments);

}  // namespace zelmo::update::per_user
