// The update's MSI road with the real Windows Installer (Wine's msiexec) and packages built by
// wixl: the updater downloads the signed package, checks it, writes it and starts msiexec with
// the update's command line (passive, AUTOLAUNCHAPP=True, LAUNCHAPPARGS); the package removes
// the older installed version, installs the newer one and starts the (stand-in) shell with the
// arguments. An older package over a newer one is refused. Nothing is left running.
#include "installer_test_support.hpp"

#include <msi.h>
#include <tlhelp32.h>

#include <set>

namespace zelmo::windows_test {
namespace {

constexpr const wchar_t* UPGRADE_CODE = L"{3D4D89F0-2CDC-467A-AF07-3ACDA0AFEC47}";
constexpr const wchar_t* PRODUCT_NAME = L"Zelmo POS";

// Wine's msiexec ends with only the low byte of the installer's result as its exit code, so
// the failure 1603 (ERROR_INSTALL_FAILURE) is seen as 1603 & 0xFF = 67 there; Windows gives
// 1603 itself. Both are compared by their low byte.
constexpr DWORD low_byte(DWORD code) { return code & 0xFF; }

std::wstring product_info(const wchar_t* product, const wchar_t* property) {
  wchar_t value[256] = {};
  DWORD size = 256;
  if (::MsiGetProductInfoW(product, property, value, &size) != ERROR_SUCCESS) return {};
  return value;
}

// The versions Windows Installer files under the package's upgrade code: what the next
// package's upgrade (or refusal) finds.
std::vector<std::wstring> related_versions() {
  std::vector<std::wstring> versions;
  wchar_t product[39] = {};
  for (DWORD index = 0; ::MsiEnumRelatedProductsW(UPGRADE_CODE, 0, index, product) == ERROR_SUCCESS; ++index)
    versions.push_back(product_info(product, INSTALLPROPERTY_VERSIONSTRING));
  return versions;
}

// Every installed product named Zelmo POS (product code and version), whatever it is filed
// under: an installation the upgrade code no longer finds still shows here.
std::vector<std::pair<std::wstring, std::wstring>> installed_products() {
  std::vector<std::pair<std::wstring, std::wstring>> products;
  wchar_t product[39] = {};
  for (DWORD index = 0; ::MsiEnumProductsW(index, product) == ERROR_SUCCESS; ++index) {
    if (product_info(product, INSTALLPROPERTY_INSTALLEDPRODUCTNAME) == PRODUCT_NAME ||
        product_info(product, INSTALLPROPERTY_PRODUCTNAME) == PRODUCT_NAME)
      products.emplace_back(product, product_info(product, INSTALLPROPERTY_VERSIONSTRING));
  }
  return products;
}

std::vector<std::wstring> installed_versions() {
  std::vector<std::wstring> versions;
  for (const auto& [product, version] : installed_products()) versions.push_back(version);
  return versions;
}

// The programs of this road still running (msiexec, the shell, the service), by name and
// process id; empty when all have ended. With `end`, each is ended as well.
std::wstring road_programs_running(bool end = false) {
  std::wstring running;
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return L"(no process list)";
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more; more = ::Process32NextW(snapshot, &entry)) {
    const std::wstring name = entry.szExeFile;
    for (const wchar_t* watched : {L"msiexec.exe", L"zelmo-pos.exe", L"zelmo-sidecar.exe"}) {
      if (::lstrcmpiW(name.c_str(), watched) != 0) continue;
      running += name + L" (" + std::to_wstring(entry.th32ProcessID) + L") ";
      if (!end) continue;
      if (const HANDLE process = ::OpenProcess(PROCESS_TERMINATE, FALSE, entry.th32ProcessID)) {
        ::TerminateProcess(process, 1);
        ::CloseHandle(process);
      }
    }
  }
  ::CloseHandle(snapshot);
  return running;
}

// The update folders in the temporary folder.
std::set<fs::path> update_folders_in(const fs::path& folder) {
  std::set<fs::path> found;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().filename().native().starts_with(L"Zelmo POS-1.0.3-updater-")) found.insert(entry.path());
  return found;
}

class WindowsMsi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the signed test MSI package is missing";
    remove_everything();
  }
  void TearDown() override { remove_everything(); }

  // msiexec with `arguments`, to its end (bounded by `run`); its exit code and output.
  Finished msiexec(const std::vector<std::wstring>& arguments) {
    return run(system_folder() / "msiexec.exe", arguments, scratch_.path() / "msiexec.txt");
  }
  Finished install_quietly(const fs::path& package) { return msiexec({L"/i", package.native(), L"/qn"}); }

  // Removes every installed Zelmo POS (also one an earlier run left filed under no upgrade
  // code) and the program folder, once no program of an earlier update still runs.
  void remove_everything() {
    // One that does not end fails the test and is ended, so the next test starts clean.
    if (!eventually([] { return road_programs_running().empty(); }, 240s))
      ADD_FAILURE() << "still running, now ended: " << platform::win32::to_utf8(road_programs_running(true));
    for (const auto& [product, version] : installed_products()) {
      const auto removed = msiexec({L"/x", product, L"/qn"});
      EXPECT_EQ(removed.code, 0u) << "removing " << platform::win32::to_utf8(version) << ": " << removed.output;
    }
    EXPECT_EQ(installed_versions(), std::vector<std::wstring>{}) << "an installed version can't be removed";
    EXPECT_TRUE(eventually([&] {
      std::error_code error;
      fs::remove_all(install_, error);
      return !error;
    })) << "the installation folder stays in use";
  }

  static fs::path system_folder() { return known_folder(FOLDERID_System); }
  static fs::path package(const char* version) {
    return test_folder() / (std::string("zelmo-pos-test-") + version + ".msi");
  }
  static fs::path signing() { return test_folder() / "signing-msi"; }

  ScratchFolder scratch_;
  PackageServer server_{{{"/newer.msi", package("1.0.3")}}};
  const fs::path install_ = known_folder(FOLDERID_LocalAppData) / "Programs" / "Zelmo POS";
};

TEST_F(WindowsMsi, AnUpdateReplacesTheOlderVersionAndStartsTheShellWithItsArguments) {
  ASSERT_EQ(install_quietly(package("1.0.1")).code, 0u);
  ASSERT_EQ(installed_versions(), std::vector<std::wstring>{L"1.0.1"});
  ASSERT_EQ(related_versions(), std::vector<std::wstring>{L"1.0.1"});
  ASSERT_FALSE(fs::exists(install_ / "zelmo-pos-arguments.txt")) << "a quiet install without AUTOLAUNCHAPP started it";
  const fs::path temporary = fs::temp_directory_path();
  const auto folders_before = update_folders_in(temporary);

  // The shell's arguments need no quoting here: Wine's msiexec drops the doubled quotes
  // inside a property value, so an argument with a space would reach the shell split in two
  // under Wine (Windows keeps it whole); the MSI escaping is held by the unit tests.
  const std::vector<std::wstring> arguments{server_.url("/newer.msi"),
                                            platform::win32::to_wide(read_bytes(signing() / "package.minisig.b64")),
                                            platform::win32::to_wide(read_bytes(signing() / "key.pub.b64")),
                                            L"passive", L"--mode=demo", L"x"};
  const auto finished = run(test_folder() / "install_update_child.exe", arguments, scratch_.path() / "update.txt");
  EXPECT_EQ(finished.code, 0u) << finished.output;
  EXPECT_EQ(server_.requests(), 1);

  // The updater has ended; msiexec goes on by itself (passive: nothing to answer) and, with
  // AUTOLAUNCHAPP, starts the installed shell last, with LAUNCHAPPARGS as its arguments.
  const fs::path record = install_ / "zelmo-pos-arguments.txt";
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, 240s)) << "the installed shell was never started";
  EXPECT_EQ(read_bytes(record), "--mode=demo\nx\n");

  // The verified package was written, as it was signed, into one fresh update folder.
  std::vector<fs::path> new_folders;
  for (const auto& folder : update_folders_in(temporary))
    if (!folders_before.contains(folder)) new_folders.push_back(folder);
  ASSERT_EQ(new_folders.size(), 1u);
  EXPECT_EQ(read_bytes(new_folders.front() / "Zelmo POS-1.0.3-installer.msi"), read_bytes(package("1.0.3")));

  // When msiexec has ended: one version installed, the newer, found under the upgrade code
  // (so the next package upgrades it or is refused), with the newer files in place.
  EXPECT_TRUE(eventually([] { return road_programs_running().empty(); }, 240s))
      << "still running: " << platform::win32::to_utf8(road_programs_running());
  EXPECT_EQ(installed_versions(), std::vector<std::wstring>{L"1.0.3"}) << "the older version was not replaced";
  EXPECT_EQ(related_versions(), std::vector<std::wstring>{L"1.0.3"});
  // Installed from the very file the updater wrote, where it wrote it.
  for (const auto& [product, version] : installed_products()) {
    EXPECT_EQ(product_info(product.c_str(), INSTALLPROPERTY_PACKAGENAME), L"Zelmo POS-1.0.3-installer.msi");
    const std::wstring source = product_info(product.c_str(), INSTALLPROPERTY_INSTALLSOURCE);
    EXPECT_NE(source.find(new_folders.front().native()), std::wstring::npos) << platform::win32::to_utf8(source);
  }
  for (const char* name : {"zelmo-pos.exe", "zelmo-sidecar.exe", "ui\\index.html"})
    EXPECT_EQ(read_bytes(install_ / name), read_bytes(test_folder() / "test_msi_newer-program" / name)) << name;
  EXPECT_TRUE(fs::is_directory(install_ / "drizzle"));

  // And so an older package after the update is refused.
  const auto refused = install_quietly(package("1.0.1"));
  EXPECT_EQ(low_byte(refused.code), low_byte(ERROR_INSTALL_FAILURE)) << "exit code " << refused.code;
  EXPECT_EQ(installed_versions(), std::vector<std::wstring>{L"1.0.3"});
}

TEST_F(WindowsMsi, AnOlderPackageOverANewerOneIsRefused) {
  ASSERT_EQ(install_quietly(package("1.0.3")).code, 0u);
  const auto refused = install_quietly(package("1.0.1"));
  EXPECT_EQ(low_byte(refused.code), low_byte(ERROR_INSTALL_FAILURE)) << "exit code " << refused.code;
  EXPECT_EQ(installed_versions(), std::vector<std::wstring>{L"1.0.3"});
  EXPECT_EQ(read_bytes(install_ / "zelmo-pos.exe"), read_bytes(test_folder() / "test_msi_newer-program" / "zelmo-pos.exe"));
}

}  // namespace
}  // namespace zelmo::windows_test
