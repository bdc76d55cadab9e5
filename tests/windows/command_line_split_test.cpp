// Our reader of Windows parameter strings, and the NSIS quoting it undoes, held against the
// system's own CommandLineToArgvW: the installer reads its command line with the system's.
#include "platform/win32/windows_text.hpp"
#include "update/installer_command.hpp"
#include "update/windows_command_line.hpp"
#include "update/windows_split_cases.hpp"
#include "windows_test_support.hpp"

#include <windows.h>
#include <shellapi.h>

namespace zelmo::windows_test {
namespace {

// The arguments after the program name, as the system reads `parameters`.
std::vector<std::string> system_split(const std::string& parameters) {
  const std::wstring command_line = L"setup.exe " + platform::win32::to_wide(parameters);
  int count = 0;
  wchar_t** arguments = ::CommandLineToArgvW(command_line.c_str(), &count);
  std::vector<std::string> split;
  for (int i = 1; arguments != nullptr && i < count; ++i) split.push_back(platform::win32::to_utf8(arguments[i]));
  ::LocalFree(arguments);
  return split;
}

TEST(WindowsCommandLine, OurReaderAgreesWithTheSystemOnEveryCase) {
  for (const auto& [text, arguments] : update::split_cases::TABLE) {
    EXPECT_EQ(system_split(text), arguments) << text;
    EXPECT_EQ(update::split_windows_parameters(text), system_split(text)) << text;
  }
}

TEST(WindowsCommandLine, TheSystemReadsTheNsisQuotedArgumentsBackUnchanged) {
  const auto& arguments = update::split_cases::ROUND_TRIP_ARGUMENTS;
  const auto command =
      update::nsis_command("setup.exe", config::WindowsInstallMode::Passive, arguments, {});
  std::vector<std::string> expected{"/P", "/R", "/UPDATE", "/ARGS"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(system_split(command.parameter_text()), expected) << command.parameter_text();
}

}  // namespace
}  // namespace zelmo::windows_test
