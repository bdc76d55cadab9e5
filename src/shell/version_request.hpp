#pragma once
// `zelmo-pos --version`: one line naming the program and the version compiled into it, for
// people and for the release helper, answered before anything else starts (no display, no
// session, no service).

#include "config/shell_configuration.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zelmo::shell {

// "zelmo-pos {version}" and a line feed.
std::string version_line(const config::ShellConfiguration& configuration);

// When `--version` is the only argument after the program path: writes version_line to
// standard output and gives the exit code 0. Any other start gives none.
std::optional<int> answer_version_request(const config::ShellConfiguration& configuration,
                                          const std::vector<std::string>& arguments);

}  // namespace zelmo::shell
