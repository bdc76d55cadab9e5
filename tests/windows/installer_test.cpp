// The update's installation step on Windows with the real NSIS installer, from the
// download on: the updater fetches the package from a local server, checks its minisign
// signature, writes it, starts it through the Windows shell with the update's command line
// and ends; the installer, in the shipped passive mode, stops the running programs of the
// installed copy it replaces (and no others), installs for the user and starts the
// (stand-in) shell with the arguments that followed /ARGS. Then the uninstaller removes it
// again. An installer that can't replace a file fails and leaves the old version registered.
// A package whose signature does not verify is neither written nor started.
#include "installer_test_support.hpp"
#include "platform/user_folders.hpp"

#include <atomic>
#include <fstream>
#include <set>
#include <thread>

namespace zelmo::windows_test {
namespace {

// A program started for the test, stopped at the end of the test if still running.
class Started {
 public:
  Started(const fs::path& program, const std::vector<std::wstring>& arguments) {
    std::wstring command_line = platform::win32::quote_argument(program.native());
    for (const auto& argument : arguments) command_line += L" " + platform::win32::quote_argument(argument);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    EXPECT_TRUE(::CreateProcessW(program.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                 nullptr, nullptr, &startup, &started))
        << platform::win32::path_text(program);
    ::CloseHandle(started.hThread);
    process_ = started.hProcess;
  }
  Started(const Started&) = delete;
  Started& operator=(const Started&) = delete;
  ~Started() {
    if (process_ == nullptr) return;
    ::TerminateProcess(process_, 1);
    ::WaitForSingleObject(process_, 60000);
    ::CloseHandle(process_);
  }
  bool ended() const { return process_ == nullptr || ::WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

 private:
  HANDLE process_ = nullptr;
};

constexpr const wchar_t* UNINSTALL_KEY = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\com.zelmo.pos";

// The version the uninstall entry names, or nothing without an entry.
std::wstring registered_version() {
  wchar_t version[64] = {};
  DWORD size = sizeof version;
  if (::RegGetValueW(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, version, &size) !=
      ERROR_SUCCESS)
    return {};
  return version;
}

void register_version(const std::wstring& version) {
  ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, UNINSTALL_KEY, L"DisplayVersion", REG_SZ, version.c_str(),
                              static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

// What an update's download and installation step leave in the temporary folder: update
// folders and download files (other programs' files there are none of the test's business).
std::set<fs::path> update_entries_of(const fs::path& folder) {
  std::set<fs::path> entries;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::wstring name = entry.path().filename().native();
    if (name.starts_with(L"Zelmo POS-") || name.starts_with(L".zelmo-download-")) entries.insert(entry.path());
  }
  return entries;
}

class WindowsInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the signed test installer or its tampered copy is missing";
    remove_installation();
    fs::remove(shortcut_);
  }
  void TearDown() override { remove_installation(); }

  // An installer started by the updater may still be ending (its files open) when a test
  // is over: its folder goes once it has.
  void remove_installation() {
    EXPECT_TRUE(eventually([&] {
      std::error_code error;
      fs::remove_all(install_, error);
      return !error;
    })) << "the installation folder stays in use";
    ::RegDeleteTreeW(HKEY_CURRENT_USER, UNINSTALL_KEY);
  }

  // Installs the test installer's version directly, as a first installation would.
  void install_directly() {
    const auto finished = run(installer(), {L"/S"}, scratch_.path() / "first-install.txt");
    ASSERT_EQ(finished.code, 0u) << finished.output;
    ASSERT_TRUE(fs::is_regular_file(install_ / "zelmo-sidecar.exe"));
  }

  // The updater's whole step for the package at `path` with the genuine package's signature.
  Finished update_from(const std::string& path, const std::vector<std::wstring>& shell_arguments,
                       const std::wstring& mode = L"passive") {
    std::vector<std::wstring> arguments{server_.url(path),
                                        platform::win32::to_wide(read_bytes(signing() / "package.minisig.b64")),
                                        platform::win32::to_wide(read_bytes(signing() / "key.pub.b64")), mode};
    arguments.insert(arguments.end(), shell_arguments.begin(), shell_arguments.end());
    return run(test_folder() / "install_update_child.exe", arguments, scratch_.path() / "output.txt");
  }

  static fs::path signing() { return test_folder() / "signing"; }
  static fs::path installer() { return test_folder() / "zelmo-pos-test-installer.exe"; }
  // The program folder the test installer was built from.
  static fs::path shipped() { return test_folder() / "test_installer-program"; }

  ScratchFolder scratch_;
  PackageServer server_{{{"/genuine.exe", installer()}, {"/tampered.exe", signing() / "tampered.exe"}}};
  const fs::path install_ = known_folder(FOLDERID_LocalAppData) / "Programs" / "Zelmo POS";
  const fs::path shortcut_ = known_folder(FOLDERID_Programs) / "Zelmo POS.lnk";
};

TEST_F(WindowsInstaller, AnUpdateStopsTheInstalledProgramsReplacesEveryFileAndHandsTheArgumentsToTheShell) {
  // An installed copy whose shell and service still run (their files marked, so an old file
  // left in place shows), and a program of the same name in another folder.
  install_directly();
  for (const char* name : {"zelmo-pos.exe", "zelmo-sidecar.exe"}) {
    std::ofstream(install_ / name, std::ios::binary | std::ios::app) << "old";
  }
  const Started installed_shell(install_ / "zelmo-pos.exe", {L"--stay"});
  const Started installed_service(install_ / "zelmo-sidecar.exe", {});
  fs::copy_file(test_folder() / "argv_recorder.exe", scratch_.path() / "zelmo-sidecar.exe");
  const Started elsewhere(scratch_.path() / "zelmo-sidecar.exe", {L"--stay"});
  ASSERT_TRUE(eventually([&] { return !installed_shell.ended() && !installed_service.ended(); }, 60s));

  const auto finished = update_from("/genuine.exe", {L"--mode=demo", L"C:\\My Files\\", L"/x", L"x"});
  EXPECT_EQ(finished.code, 0u) << finished.output;

  // The updater has ended; the installer goes on by itself.
  const fs::path record = install_ / "zelmo-pos-arguments.txt";
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, 240s)) << "the installed shell was never started";
  EXPECT_EQ(read_bytes(record), "--mode=demo\nC:\\My Files\\\n/x\nx\n");
  // The shell is started only after the files were written, which was after the programs
  // of this installation had ended; the one elsewhere still runs.
  EXPECT_TRUE(installed_shell.ended());
  EXPECT_TRUE(installed_service.ended());
  EXPECT_FALSE(elsewhere.ended()) << "a program of another folder was stopped";
  for (const char* name : {"zelmo-pos.exe", "zelmo-sidecar.exe"})
    EXPECT_EQ(read_bytes(install_ / name), read_bytes(shipped() / name)) << name << " was not replaced";
  for (const char* name : {"uninstall.exe", "ui\\index.html"}) EXPECT_TRUE(fs::is_regular_file(install_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(install_ / "drizzle"));
  EXPECT_TRUE(fs::is_regular_file(shortcut_));

  // "_?=" keeps the uninstaller in place, so its end is the end of the uninstall.
  EXPECT_EQ(run(install_ / "uninstall.exe", {L"/S"}, scratch_.path() / "uninstall.txt", L"_?=" + install_.native()).code,
            0u);
  EXPECT_FALSE(fs::exists(install_ / "zelmo-pos.exe"));
  EXPECT_FALSE(fs::exists(install_ / "ui"));
  EXPECT_FALSE(fs::exists(shortcut_));
  EXPECT_EQ(registered_version(), L"");
}

TEST_F(WindowsInstaller, AFileThatCannotBeReplacedFailsTheInstallationAndKeepsTheOldVersionRegistered) {
  install_directly();
  register_version(L"0.9.0");
  // Held open, without sharing, by something the installer can't stop (an indexer).
  const HANDLE held = ::CreateFileW((install_ / "zelmo-sidecar.exe").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  const auto finished = run(installer(), {L"/S", L"/UPDATE"}, scratch_.path() / "update.txt");
  ::CloseHandle(held);
  EXPECT_EQ(finished.code, 2u) << "the installer reported success with an old file: " << finished.output;
  EXPECT_EQ(registered_version(), L"0.9.0");
}

TEST_F(WindowsInstaller, ATamperedPackageIsNeitherWrittenNorStarted) {
  const fs::path temporary = fs::temp_directory_path();
  const auto before = update_entries_of(temporary);

  const auto finished = update_from("/tampered.exe", {L"--mode=demo"});
  EXPECT_EQ(finished.code, 1u) << finished.output;
  EXPECT_EQ(server_.requests(), 1) << "the package was not even downloaded";
  EXPECT_NE(finished.output.find("signature"), std::string::npos) << finished.output;

  // Nothing of the download is left (no update folder, no installer, no partial file).
  EXPECT_EQ(update_entries_of(temporary), before);

  // Nothing installed, seen once an installer started by the refused update would have had
  // its turn: a genuine update after it installs and starts the shell, and that start is
  // the only one recorded.
  EXPECT_FALSE(fs::exists(install_));
  EXPECT_EQ(update_from("/genuine.exe", {L"after"}, L"quiet").code, 0u);
  const fs::path record = install_ / "zelmo-pos-arguments.txt";
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, 240s)) << "the genuine update never started the shell";
  EXPECT_EQ(read_bytes(record), "after\n");
}

}  // namespace
}  // namespace zelmo::windows_test
