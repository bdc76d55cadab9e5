/*
 * Builds installer command lines as plain text: the mode switches for each installer kind, the
 * quoting of each process argument and the msiexec path. nsis_command and msi_command each start
 * an InstallerCommand and append parameters in a fixed order. parameter_text later joins those
 * parameters with single spaces, so every element must already be quoted the way its installer
 * reads it.
 */
#include "update/installer_command.hpp"

#include "text/utf8_text.hpp"

#include <cstdlib>

namespace zelmo::update {
namespace {

// BasicUi adds no switch. The return after the switch covers a mode value outside the three
// enumerators and gives the Passive switches.
std::vector<std::string> nsis_mode_arguments(config::WindowsInstallMode mode) {
  switch (mode) {
    case config::WindowsInstallMode::BasicUi: return {};
    case config::WindowsInstallMode::Quiet: return {"/S", "/R"};
    case config::WindowsInstallMode::Passive: return {"/P", "/R"};
  }
  return {"/P", "/R"};
}

std::string msiexec_mode_option(config::WindowsInstallMode mode) {
  switch (mode) {
    case config::WindowsInstallMode::BasicUi: return "/qb+";
    case config::WindowsInstallMode::Quiet: return "/quiet";
    case config::WindowsInstallMode::Passive: return "/passive";
  }
  return "/passive";
}

// Example: {"/i", "x"} gives "/i x", and an empty vector gives an empty string.
std::string join(const std::vector<std::string>& parts) {
  std::string text;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i != 0) text += ' ';
    text += parts[i];
  }
  return text;
}

}  // namespace

std::string InstallerCommand::parameter_text() const { return join(parameters); }

std::string nsis_quote(std::string_view argument) {
  if (argument.empty()) return "\"\"";
  // A tab, space or slash forces enclosing quotes. Without one of these, only quotes are escaped:
  // x"y becomes x\"y.
  const bool enclose = argument.find_first_of("\t /") != std::string_view::npos;
  std::string out;
  if (enclose) out += '"';
  std::size_t backslashes = 0;
  for (const char c : argument) {
    // Backslashes are held back until the next character shows whether they stand before a quote.
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // The run of backslashes before a quote is doubled and the quote itself escaped.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // A trailing run would otherwise escape the closing quote.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

std::string msi_escape(std::string_view argument) {
  if (argument.empty()) return "\"\"\"\"";
  if (argument.find_first_of(" \"") == std::string_view::npos) return std::string(argument);
  std::string escaped;
  for (const char c : argument) {
    // Each quote becomes four quote characters, and the whole value is wrapped in doubled quotes:
    // a b gives ""a b"".
    if (c == '"') escaped += "\"\"\"\"";
    else escaped += c;
  }
  // An argument shaped like -name=value keeps the name outside the quotes: --x=a b gives --x=""a
  // b"".
  if (escaped.starts_with('-')) {
    if (const auto equals = escaped.find('='); equals != std::string::npos)
      return escaped.substr(0, equals + 1) + "\"\"" + escaped.substr(equals + 1) + "\"\"";
  }
  return "\"\"" + escaped + "\"\"";
}

InstallerCommand nsis_command(std::string installer_path, config::WindowsInstallMode mode,
                              const std::vector<std::string>& process_arguments,
                              const std::vector<std::string>& installer_args) {
  // Example: Quiet mode with process arguments {"--x"} and no extras gives /S /R /UPDATE /ARGS
  // --x. Process arguments are quoted; installer_args follow them verbatim.
  InstallerCommand command{std::move(installer_path), nsis_mode_arguments(mode)};
  command.parameters.emplace_back("/UPDATE");
  command.parameters.emplace_back("/ARGS");
  for (const auto& argument : process_arguments) command.parameters.push_back(nsis_quote(argument));
  command.parameters.insert(command.parameters.end(), installer_args.begin(), installer_args.end());
  return command;
}

InstallerCommand msi_command(std::string_view package_path, config::WindowsInstallMode mode,
                             const std::vector<std::string>& process_arguments,
                             const std::vector<std::string>& installer_args,
                             const std::optional<std::string>& system_root) {
  InstallerCommand command{msiexec_file(system_root), {}};
  command.parameters.emplace_back("/i");
  command.parameters.push_back("\"" + std::string(package_path) + "\"");
  command.parameters.push_back(msiexec_mode_option(mode));
  command.parameters.emplace_back("/promptrestart");
  command.parameters.insert(command.parameters.end(), installer_args.begin(), installer_args.end());
  command.parameters.emplace_back("AUTOLAUNCHAPP=True");
  std::vector<std::string> escaped;
  escaped.reserve(process_arguments.size());
  for (const auto& argument : process_arguments) escaped.push_back(msi_escape(argument));
  // All escaped arguments share one property value: {"--a", "x y"} gives LAUNCHAPPARGS="--a ""x
  // y""".
  command.parameters.push_back("LAUNCHAPPARGS=\"" + join(escaped) + "\"");
  return command;
}

std::string msiexec_file(const std::optional<std::string>& system_root) {
  if (!system_root) return "msiexec.exe";
  return *system_root + "\\System32\\msiexec.exe";
}

std::optional<std::string> system_root_from_environment() {
  const char* value = std::getenv("SYSTEMROOT");
  // An unset or non-UTF-8 value gives nullopt, and msiexec_file then falls back to the bare file
  // name.
  if (value == nullptr || !text::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace zelmo::update
