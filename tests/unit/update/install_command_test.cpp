/*
 * Checks how the updater builds the Windows installer command from the package path, install mode,
 * the shell's own process arguments and the configured installer arguments. It covers per-argument
 * quoting for NSIS and escaping for MSI, the switch order of each command, and where msiexec is
 * taken from. A round trip through split_windows_parameters must return the shell's arguments
 * unchanged.
 */
#include "update/installer_command.hpp"
#include "update/windows_command_line.hpp"
#include "windows_split_cases.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace zelmo::update {
namespace {

using config::WindowsInstallMode;
using Strings = std::vector<std::string>;

// One argument with its expected NSIS-quoted and MSI-escaped forms.
struct QuoteCase {
  std::string argument;
  std::string nsis;
  std::string msi;
};

class ArgumentQuotingTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(ArgumentQuotingTest, NsisAndMsiRules) {
  const auto& c = GetParam();
  EXPECT_EQ(nsis_quote(c.argument), c.nsis) << "argument: " << c.argument;
  EXPECT_EQ(msi_escape(c.argument), c.msi) << "argument: " << c.argument;
}

// NSIS quotes an argument that contains a space or tab, starts with '/', or is empty; it escapes
// quotes with a backslash and doubles backslashes before them. MSI doubles each quote and wraps
// the value in doubled quotes when it holds a space or quote. For a dash-prefixed name=value it
// wraps only what follows the first '='.
INSTANTIATE_TEST_SUITE_P(
    Table, ArgumentQuotingTest,
    ::testing::Values(
        QuoteCase{"--mode=demo", "--mode=demo", "--mode=demo"},
        QuoteCase{"x", "x", "x"},
        // A space and a trailing backslash: NSIS doubles the trailing run inside the quotes,
        // MSI leaves backslashes alone.
        QuoteCase{R"(C:\My Files\)", R"("C:\My Files\\")", R"(""C:\My Files\"")"},
        QuoteCase{"/x", R"("/x")", "/x"},
        QuoteCase{"", R"("")", R"("""")"},
        QuoteCase{"a\tb", "\"a\tb\"", "a\tb"},
        QuoteCase{R"(say "hi")", R"("say \"hi\"")", R"(""say """"hi"""""")"},
        QuoteCase{R"(a"b)", R"(a\"b)", R"(""a""""b"")"},
        QuoteCase{R"(a\"b)", R"(a\\\"b)", R"(""a\""""b"")"},
        QuoteCase{R"(C:\dir\file)", R"(C:\dir\file)", R"(C:\dir\file)"},
        QuoteCase{R"(C:\dir\)", R"(C:\dir\)", R"(C:\dir\)"},
        QuoteCase{R"(--path=C:\a b)", R"("--path=C:\a b")", R"(--path=""C:\a b"")"},
        QuoteCase{"-x=1 2=3", R"("-x=1 2=3")", R"(-x=""1 2=3"")"},
        QuoteCase{"x=1 2", R"("x=1 2")", R"(""x=1 2"")"}));

// Passive mode puts /P and /R before the fixed /UPDATE /ARGS pair. The installer path stays in
// file and is not part of the parameter text.
TEST(NsisCommand, PassiveWithoutArgumentsIsTheBareSwitchList) {
  const auto command = nsis_command("/tmp/u/Zelmo POS-1.0.3-installer.exe", WindowsInstallMode::Passive, {}, {});
  EXPECT_EQ(command.file, "/tmp/u/Zelmo POS-1.0.3-installer.exe");
  EXPECT_EQ(command.parameter_text(), "/P /R /UPDATE /ARGS");
}

// Quiet swaps /P for /S, and basic UI drops both mode switches. Process arguments come next, each
// through nsis_quote. Installer arguments come last, exactly as configured, even with a space or a
// lone quote.
TEST(NsisCommand, ModesQuotedArgumentsThenExtraArgumentsUnchanged) {
  EXPECT_EQ(nsis_command("i.exe", WindowsInstallMode::Quiet, {}, {}).parameter_text(), "/S /R /UPDATE /ARGS");
  EXPECT_EQ(nsis_command("i.exe", WindowsInstallMode::BasicUi, {}, {}).parameter_text(), "/UPDATE /ARGS");
  EXPECT_EQ(nsis_command("i.exe", WindowsInstallMode::Passive, {"--mode=demo", "x"}, {}).parameter_text(),
            "/P /R /UPDATE /ARGS --mode=demo x");
  EXPECT_EQ(nsis_command("i.exe", WindowsInstallMode::Passive, {"/x", ""}, {"/D=C:\\a b", "\"q"}).parameter_text(),
            R"(/P /R /UPDATE /ARGS "/x" "" /D=C:\a b "q)");
}

// msiexec gets /i and the quoted package, the mode switch and /promptrestart. Then come
// AUTOLAUNCHAPP=True and LAUNCHAPPARGS holding the escaped process arguments, which is empty
// quotes when there are none.
TEST(MsiCommand, PassiveWithoutArguments) {
  const auto command =
      msi_command("C:\\Temp\\u\\Zelmo POS-1.0.3-installer.msi", WindowsInstallMode::Passive, {}, {}, "C:\\Windows");
  EXPECT_EQ(command.file, R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(command.parameters,
            (Strings{"/i", R"("C:\Temp\u\Zelmo POS-1.0.3-installer.msi")", "/passive", "/promptrestart",
                     "AUTOLAUNCHAPP=True", R"(LAUNCHAPPARGS="")"}));
}

// The mode switch sits at index 2. Installer arguments go between /promptrestart and
// AUTOLAUNCHAPP. A path with a space and a trailing backslash, escaped by msi_escape, lands inside
// the LAUNCHAPPARGS quotes.
TEST(MsiCommand, ModesExtraArgumentsAndEscapedProcessArguments) {
  EXPECT_EQ(msi_command("p.msi", WindowsInstallMode::Quiet, {}, {}, std::nullopt).parameters[2], "/quiet");
  EXPECT_EQ(msi_command("p.msi", WindowsInstallMode::BasicUi, {}, {}, std::nullopt).parameters[2], "/qb+");
  EXPECT_EQ(msi_command("p.msi", WindowsInstallMode::Passive, {"--mode=demo", "x"}, {}, std::nullopt).parameter_text(),
            R"(/i "p.msi" /passive /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="--mode=demo x")");
  EXPECT_EQ(msi_command("p.msi", WindowsInstallMode::Passive, {R"(C:\My Files\)"}, {"REBOOT=R"}, std::nullopt)
                .parameter_text(),
            R"(/i "p.msi" /passive /promptrestart REBOOT=R AUTOLAUNCHAPP=True LAUNCHAPPARGS="""C:\My Files\""")");
}

// With a system root the full System32 path is used; without one, only the bare file name.
TEST(MsiexecFile, FollowsSystemRoot) {
  EXPECT_EQ(msiexec_file(std::string("C:\\Windows")), R"(C:\Windows\System32\msiexec.exe)");
  EXPECT_EQ(msiexec_file(std::nullopt), "msiexec.exe");
}

// Restores SYSTEMROOT however the test ends.
class SystemRootVariable : public ::testing::Test {
 protected:
  // Saves the variable, if set, so TearDown can restore that value or remove the variable again.
  void SetUp() override {
    if (const char* value = std::getenv("SYSTEMROOT")) saved_ = value;
  }
  void TearDown() override {
    if (saved_) ::setenv("SYSTEMROOT", saved_->c_str(), 1);
    else ::unsetenv("SYSTEMROOT");
  }
  std::optional<std::string> saved_;
};

// An unset value and one that is not valid UTF-8 both give nullopt, and with it the bare msiexec
// name. A valid multi-byte value comes back unchanged.
TEST_F(SystemRootVariable, MissingOrNotUnicodeGivesTheBareName) {
  ::unsetenv("SYSTEMROOT");
  EXPECT_EQ(system_root_from_environment(), std::nullopt);
  EXPECT_EQ(msi_command("p.msi", WindowsInstallMode::Passive, {}, {}, system_root_from_environment()).file,
            "msiexec.exe");
  ::setenv("SYSTEMROOT", "C:\\Wind\xFFws", 1);
  EXPECT_EQ(system_root_from_environment(), std::nullopt);
  ::setenv("SYSTEMROOT", "D:\\Win\xC3\xA9", 1);
  EXPECT_EQ(system_root_from_environment(), std::optional<std::string>("D:\\Win\xC3\xA9"));
}

using split_cases::SplitCase;

class WindowsSplitTest : public ::testing::TestWithParam<SplitCase> {};

// Each table row pairs a Windows parameter text with the arguments it must split into.
TEST_P(WindowsSplitTest, ReadsTheParametersLikeCommandLineToArgvW) {
  EXPECT_EQ(split_windows_parameters(GetParam().text), GetParam().arguments) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Table, WindowsSplitTest, ::testing::ValuesIn(split_cases::TABLE));

// The installer must receive exactly the shell's arguments: quoting each one by the NSIS rule
// and splitting the joined text again gives them back.
TEST(WindowsSplit, UndoesTheNsisQuoting) {
  // The passive-mode switches are expected first, followed by the shared argument list unchanged.
  const Strings& arguments = split_cases::ROUND_TRIP_ARGUMENTS;
  const auto command = nsis_command("setup.exe", WindowsInstallMode::Passive, arguments, {});
  Strings expected{"/P", "/R", "/UPDATE", "/ARGS"};
  expected.insert(expected.end(), arguments.begin(), arguments.end());
  EXPECT_EQ(split_windows_parameters(command.parameter_text()), expected) << command.parameter_text();
}

}  // namespace
}  // namespace zelmo::update
