#pragma once
// The question half of the self-update: which endpoints to ask, what this build is, and the
// check that turns the first usable manifest into an offer (or none, or an error).

#include "config/shell_configuration.hpp"
#include "platform/error.hpp"
#include "update/update_error.hpp"
#include "update/update_offer.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zelmo::update {

// Everything one check needs, copied in when it is built; nothing changes during a check.
struct UpdateChecker {
  std::vector<std::string> endpoints;
  std::string public_key;  // one key, or two separated by a comma
  bool manifest_signature_required = true;
  config::SemanticVersion current_version;
  std::string product_name;
  config::WindowsInstallMode install_mode = config::WindowsInstallMode::Passive;
  std::vector<std::string> installer_args;
  std::string extra_ca_file;
  long download_stall_seconds = 60;
  config::BuildTarget target;
  CallerSettings settings;
  std::filesystem::path extract_path;  // the folder of the running executable
};

// Fails with "Updater does not have any endpoints set.", the https-only message, the
// system's text when the executable's path is unknown, or "Failed to determine updater
// package extract path." when that path has no parent folder.
UpdateResult<UpdateChecker> build_update_checker(const config::ShellConfiguration& configuration,
                                                 CallerSettings settings);

// The same, with the executable's path supplied by the caller.
UpdateResult<UpdateChecker> build_update_checker(const config::ShellConfiguration& configuration,
                                                 CallerSettings settings,
                                                 const Result<std::filesystem::path>& executable_path);

// Asks the endpoints in order (the channel's manifest of each, from settings.fleet). No
// value: no newer release (or the server said 204), or one this till is not offered: outside
// the version pin, or its rollout group not reached yet. With manifest signatures required,
// a manifest is only read once "{its URL}.minisig" verified its exact bytes, and then it must
// not have expired nor carry a lower sequence than one accepted before (kind ManifestRefused).
// With a state folder, the outcome is recorded there as the last check.
UpdateResult<std::optional<UpdateOffer>> check_for_update(const UpdateChecker& checker);

}  // namespace zelmo::update
