#pragma once
// The action half of the self-update: download, verify, write or extract the installer into
// a fresh temporary folder, start it and end the shell.

#include "update/download.hpp"
#include "update/installer_command.hpp"
#include "update/update_error.hpp"
#include "update/update_offer.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

namespace zelmo::update {

// Where the installer goes and what the msiexec path is made from. The defaults are the
// user's temporary folder and SYSTEMROOT.
struct InstallPlace {
  std::filesystem::path temporary_parent;
  std::optional<std::string> system_root;
};

InstallPlace default_install_place();

// Checks the package kind, creates the temporary folder, writes the NSIS or MSI file (or
// extracts the ZIP archive and picks its installer) and builds the command. A package of no
// known kind is refused before anything is created.
UpdateResult<InstallerCommand> prepare_installer(const UpdateOffer& offer, std::span<const std::uint8_t> package,
                                                 const InstallPlace& place);

// Runs the pre-exit hook, starts the installer detached and ends the process with status 0,
// whatever starting it gave: the exit event never fires on this road, so the local service
// is left running.
[[noreturn]] void start_installer_and_exit(const InstallerCommand& command, const std::function<void()>& pre_exit_hook);

// Download, verification, preparation and start. Returns only on failure; on success the
// process ends with status 0.
[[nodiscard]] UpdateError install_update(const UpdateOffer& offer, const ChunkCallback& on_chunk,
                                         const DownloadFinishedCallback& on_finish);

}  // namespace zelmo::update
