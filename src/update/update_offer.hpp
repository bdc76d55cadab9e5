#pragma once
// An available release, as the manifest check describes it, with everything the download
// and installation need.

#include "config/shell_configuration.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zelmo::update {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What a till's administrator chose for the check (the policy's update section), and where
// the check keeps what it must remember.
struct FleetSettings {
  // "stable" asks the configured manifest; another channel asks "latest-{channel}.json" in
  // the same folder.
  std::string channel = "stable";
  // Only versions whose text starts with it are offered; empty offers every version.
  std::string version_prefix;
  // The updater's state folder (rollout group, highest sequence, last check); none keeps
  // nothing, so no sequence is enforced and every rollout counts the till in.
  std::optional<std::filesystem::path> state_folder;
  // The till's clock; none reads the system clock.
  std::function<std::chrono::sys_seconds()> clock;
  // Takes a whole "[updater] ..." line the check has to say on its own (the till's clock is
  // off); none says nothing.
  std::function<void(const std::string&)> note;
};

// What the caller of the checker supplies (the prompt flow gives exactly these).
struct CallerSettings {
  HeaderList extra_headers;
  long timeout_seconds = 15;
  std::vector<std::string> process_arguments;  // program path first
  std::function<void()> pre_exit_hook;
  std::optional<std::string> proxy;  // none: libcurl's proxy environment variables apply; else the only way out
  FleetSettings fleet;
};

struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::optional<std::string> date;  // RFC 3339 text from "pub_date", validated
  std::optional<std::string> body;
  std::string download_url;
  std::string signature;
  std::shared_ptr<const nlohmann::json> raw_json;

  // Copies for the download and installation.
  HeaderList extra_headers;
  std::optional<std::string> proxy;
  std::string public_key;
  config::WindowsInstallMode install_mode = config::WindowsInstallMode::Passive;
  std::vector<std::string> installer_args;
  std::vector<std::string> process_arguments;
  std::string product_name;
  std::function<void()> pre_exit_hook;
  std::string extra_ca_file;
  long download_stall_seconds = 60;
  config::BuildTarget target;
};

}  // namespace zelmo::update
