// The update's installation step on Windows with the real NSIS installer: the updater
// writes the package, starts it through the Windows shell with the update's command line
// and ends; the installer installs silently for the user and starts the (stand-in) shell
// with the arguments that followed /ARGS. Then the uninstaller removes it again.
#include "platform/user_folders.hpp"
#include "windows_test_support.hpp"

#include <windows.h>
#include <shlobj.h>

#include "platform/win32/command_line.hpp"

namespace zelmo::windows_test {
namespace {

fs::path known_folder(const KNOWNFOLDERID& id) {
  wchar_t* folder = nullptr;
  EXPECT_EQ(::SHGetKnownFolderPath(id, 0, nullptr, &folder), S_OK);
  fs::path path(folder);
  ::CoTaskMemFree(folder);
  return path;
}

// Runs a program to its end; its exit code.
DWORD run(const fs::path& program, const std::vector<std::wstring>& arguments) {
  std::wstring command_line = platform::win32::quote_argument(program.native());
  for (const auto& argument : arguments) command_line += L" " + platform::win32::quote_argument(argument);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  EXPECT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                               nullptr, &startup, &started));
  ::WaitForSingleObject(started.hProcess, 300000);
  DWORD code = 259;
  ::GetExitCodeProcess(started.hProcess, &code);
  ::CloseHandle(started.hThread);
  ::CloseHandle(started.hProcess);
  return code;
}

TEST(WindowsInstaller, AnUpdateRunsTheRealInstallerWhichInstallsAndHandsTheArgumentsToTheShell) {
  const fs::path install = known_folder(FOLDERID_LocalAppData) / "Programs" / "Zelmo POS";
  const fs::path shortcut = known_folder(FOLDERID_Programs) / "Zelmo POS.lnk";
  fs::remove_all(install);
  fs::remove(shortcut);

  const std::vector<std::wstring> shell_arguments{L"--mode=demo", L"C:\\My Files\\", L"/x", L"x"};
  std::vector<std::wstring> arguments{(test_folder() / "zelmo-pos-test-installer.exe").native(), L"quiet"};
  arguments.insert(arguments.end(), shell_arguments.begin(), shell_arguments.end());
  EXPECT_EQ(run(test_folder() / "install_update_child.exe", arguments), 0u);

  // The updater has ended; the installer goes on by itself.
  const fs::path record = install / "zelmo-pos-arguments.txt";
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, 240s)) << "the installed shell was never started";
  EXPECT_EQ(read_bytes(record), "--mode=demo\nC:\\My Files\\\n/x\nx\n");
  for (const char* name : {"zelmo-pos.exe", "zelmo-sidecar.exe", "uninstall.exe", "ui\\index.html"})
    EXPECT_TRUE(fs::is_regular_file(install / name)) << name;
  EXPECT_TRUE(fs::is_directory(install / "drizzle"));
  EXPECT_TRUE(fs::is_regular_file(shortcut));

  // "_?=" keeps the uninstaller in place, so its end is the end of the uninstall.
  EXPECT_EQ(run(install / "uninstall.exe", {L"/S", L"_?=" + install.native()}), 0u);
  EXPECT_FALSE(fs::exists(install / "zelmo-pos.exe"));
  EXPECT_FALSE(fs::exists(install / "ui"));
  EXPECT_FALSE(fs::exists(shortcut));
  fs::remove_all(install);
}

}  // namespace
}  // namespace zelmo::windows_test
