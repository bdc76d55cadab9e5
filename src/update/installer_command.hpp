#pragma once
// The command lines that hand a downloaded installer the install mode and the shell's own
// arguments. Pure text functions, so the Windows quoting rules are checked on every host.

#include "config/shell_configuration.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmo::update {

struct InstallerCommand {
  std::string file;
  std::vector<std::string> parameters;  // already quoted; joined with single spaces

  std::string parameter_text() const;
  friend bool operator==(const InstallerCommand&, const InstallerCommand&) = default;
};

// One process argument as an NSIS installer's command line carries it.
std::string nsis_quote(std::string_view argument);
// One process argument inside msiexec's LAUNCHAPPARGS="..." property.
std::string msi_escape(std::string_view argument);

// `process_arguments` exclude the program path. Extra installer arguments go in unchanged.
InstallerCommand nsis_command(std::string installer_path, config::WindowsInstallMode mode,
                              const std::vector<std::string>& process_arguments,
                              const std::vector<std::string>& installer_args);
InstallerCommand msi_command(std::string_view package_path, config::WindowsInstallMode mode,
                             const std::vector<std::string>& process_arguments,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root);

// "{SYSTEMROOT}\System32\msiexec.exe", or just "msiexec.exe" without a usable SYSTEMROOT.
std::string msiexec_file(const std::optional<std::string>& system_root);
// SYSTEMROOT from the environment when it is set and valid UTF-8 (standing in for Unicode).
std::optional<std::string> system_root_from_environment();

}  // namespace zelmo::update
