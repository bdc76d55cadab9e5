/*
 * Answers a `--version` start by writing the package name, a space, the version text and a line
 * feed to standard output with exit code 0; any other argument list yields no code.
 */
#include "shell/version_request.hpp"

#include "platform/console.hpp"

namespace zelmo::shell {

std::string version_line(const config::ShellConfiguration& configuration) {
  return configuration.identity.package_name + " " + configuration.identity.version.text() + "\n";
}

std::optional<int> answer_version_request(const config::ShellConfiguration& configuration,
                                          const std::vector<std::string>& arguments) {
  if (arguments.size() != 2 || arguments[1] != "--version") return std::nullopt;
  platform::console_write(platform::ConsoleStream::Output, version_line(configuration));
  platform::console_flush(platform::ConsoleStream::Output);
  return 0;
}

}  // namespace zelmo::shell
