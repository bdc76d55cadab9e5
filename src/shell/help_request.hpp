#pragma once
// `zelmo-pos --help`: what a till's administrator can ask of the program, in Spanish, answered
// before anything else starts (no display, no session claim, no service).

#include "config/shell_configuration.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelmo::shell {

inline constexpr std::string_view HELP_OPTION = "--help";
inline constexpr std::string_view SHORT_HELP_OPTION = "-h";

// The usage text: the commands, the files a till's administrator meets, this build's
// settings and the exit codes.
std::string help_text(const config::ShellConfiguration& configuration);

// When `--help` or `-h` is the only argument after the program path: writes help_text to
// standard output and gives the exit code 0. Any other start gives none.
std::optional<int> answer_help_request(const config::ShellConfiguration& configuration,
                                       const std::vector<std::string>& arguments);

}  // namespace zelmo::shell
