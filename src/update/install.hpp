#pragma once
// The action half of the self-update: download, verify, then either write or extract the
// installer into a fresh temporary folder, start it and end the shell; or, for a program
// folder package, install it next to the running version and name what to start instead.

#include "update/download.hpp"
#include "update/installer_command.hpp"
#include "update/package_bytes.hpp"
#include "update/update_error.hpp"
#include "update/update_offer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace zelmo::update {

// Where the installer goes and what the msiexec path is made from. The defaults are the
// user's temporary folder and SYSTEMROOT; msiexec exists only on Windows.
struct InstallPlace {
  std::filesystem::path temporary_parent;
  std::optional<std::string> system_root;
  bool runs_msi = true;
};

InstallPlace default_install_place();

// Checks the package kind, creates the temporary folder, writes the NSIS or MSI file (or
// extracts the ZIP archive and picks its installer) and builds the command. A package of no
// known kind is refused before anything is created; on any later failure the temporary
// folder and everything in it are removed again.
UpdateResult<InstallerCommand> prepare_installer(const UpdateOffer& offer, const PackageBytes& package,
                                                 const InstallPlace& place);

// Runs the pre-exit hook, starts the installer detached and ends the process with status 0:
// the exit event never fires on this road, so the local service is left running. Returns
// only when the installer could not be started (kind InstallerStart); the windows are gone
// by then.
[[nodiscard]] UpdateError start_installer_and_exit(const InstallerCommand& command,
                                                   const std::function<void()>& pre_exit_hook);

// What the shell starts in place of itself after an installation that returns.
struct InstalledUpdate {
  std::string program;
};

// Download, verification, then the installation the package's kind calls for. An installer
// ends the process on success; a program folder package returns the new version's program.
UpdateResult<InstalledUpdate> install_update(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                             const DownloadFinishedCallback& on_finish);

}  // namespace zelmo::update
