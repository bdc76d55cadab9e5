// Windows command lines: the arguments the shell hands an NSIS installer, quoted and joined,
// split the way Windows splits them, are exactly the arguments it started with. The input
// holds the arguments separated by NUL bytes (which no Windows argument can contain).

#include "driver/fuzz_target.hpp"
#include "update/installer_command.hpp"
#include "update/windows_command_line.hpp"

#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo::update;
  if (size == 0) return 0;
  std::vector<std::string> arguments;
  zelmo::fuzz::split_input(zelmo::fuzz::as_text(data, size), '\0', 32, arguments);

  std::string joined;
  for (const auto& argument : arguments) {
    if (!joined.empty()) joined += ' ';
    joined += nsis_quote(argument);
  }
  FUZZ_REQUIRE(split_windows_parameters(joined) == arguments);

  const auto command = nsis_command("C:\\Temp\\setup.exe", zelmo::config::WindowsInstallMode::BasicUi, arguments, {});
  std::vector<std::string> expected{"/UPDATE", "/ARGS"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  FUZZ_REQUIRE(split_windows_parameters(command.parameter_text()) == expected);
  return 0;
}
