// The update's MSI road with the real Windows Installer (Wine's msiexec) and a package built
// by wixl: the updater downloads the signed package, writes it and starts msiexec with the
// update's command line (passive, AUTOLAUNCHAPP=True, LAUNCHAPPARGS); the package replaces
// the older installed version (one upgrade code) and starts the (stand-in) shell with the
// arguments. An older package over a newer one is refused.
#include "installer_test_support.hpp"

#include <msi.h>

namespace zelmo::windows_test {
namespace {

constexpr const wchar_t* UPGRADE_CODE = L"{3D4D89F0-2CDC-467A-AF07-3ACDA0AFEC47}";
// Wine's msiexec ends with only the low byte of the installer's result as its exit code, so
// the failure 1603 (ERROR_INSTALL_FAILURE) is seen as 1603 & 0xFF = 67 there; Windows gives
// 1603 itself. Both are compared by their low byte.
constexpr DWORD low_byte(DWORD code) { return code & 0xFF; }

// The installed products of this upgrade code, by version.
std::vector<std::wstring> installed_versions() {
  std::vector<std::wstring> versions;
  wchar_t product[39] = {};
  for (DWORD index = 0; ::MsiEnumRelatedProductsW(UPGRADE_CODE, 0, index, product) == ERROR_SUCCESS; ++index) {
    wchar_t version[64] = {};
    DWORD size = 64;
    ::MsiGetProductInfoW(product, INSTALLPROPERTY_VERSIONSTRING, version, &size);
    versions.emplace_back(version);
  }
  return versions;
}

class WindowsMsi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << "the signed test MSI package is missing";
    remove_everything();
  }
  void TearDown() override { remove_everything(); }

  // msiexec with `arguments`, to its end; its exit code.
  Finished msiexec(const std::vector<std::wstring>& arguments) {
    return run(system_folder() / "msiexec.exe", arguments, scratch_.path() / "msiexec.txt");
  }
  Finished install_quietly(const fs::path& package) { return msiexec({L"/i", package.native(), L"/qn"}); }

  void remove_everything() {
    // An msiexec of the test may still be finishing (the removal of an older version): a
    // removal meanwhile is refused as "another installation is in progress" and tried again.
    EXPECT_TRUE(eventually([&] {
      wchar_t product[39] = {};
      if (::MsiEnumRelatedProductsW(UPGRADE_CODE, 0, 0, product) != ERROR_SUCCESS) return true;
      msiexec({L"/x", product, L"/qn"});
      return false;
    })) << "an installed version can't be removed";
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

TEST_F(WindowsMsi, AnUpdateInstallsTheNewerPackageOverTheOlderAndStartsTheShellWithItsArguments) {
  ASSERT_EQ(install_quietly(package("1.0.1")).code, 0u);
  ASSERT_EQ(installed_versions(), std::vector<std::wstring>{L"1.0.1"});
  ASSERT_FALSE(fs::exists(install_ / "zelmo-pos-arguments.txt")) << "a quiet install without AUTOLAUNCHAPP started it";

  const std::vector<std::wstring> arguments{server_.url("/newer.msi"),
                                            platform::win32::to_wide(read_bytes(signing() / "package.minisig.b64")),
                                            platform::win32::to_wide(read_bytes(signing() / "key.pub.b64")),
                                            L"passive", L"--mode=demo", L"x"};
  const auto finished = run(test_folder() / "install_update_child.exe", arguments, scratch_.path() / "update.txt");
  EXPECT_EQ(finished.code, 0u) << finished.output;

  // The updater has ended; msiexec goes on by itself and starts the shell last.
  const fs::path record = install_ / "zelmo-pos-arguments.txt";
  ASSERT_TRUE(eventually([&] { return fs::exists(record); }, 240s)) << "the installed shell was never started";
  EXPECT_EQ(read_bytes(record), "--mode=demo\nx\n");
  // The older version is removed once the newer one is in place (after the shell's start).
  EXPECT_TRUE(eventually([] { return installed_versions() == std::vector<std::wstring>{L"1.0.3"}; }, 240s))
      << "the older version was not replaced";
  // The files the versions share stay with the newer one.
  for (const char* name : {"zelmo-pos.exe", "zelmo-sidecar.exe", "ui\\index.html"})
    EXPECT_TRUE(fs::is_regular_file(install_ / name)) << name;
  EXPECT_TRUE(fs::is_directory(install_ / "drizzle"));
}

TEST_F(WindowsMsi, AnOlderPackageOverANewerOneIsRefused) {
  ASSERT_EQ(install_quietly(package("1.0.3")).code, 0u);
  const auto refused = install_quietly(package("1.0.1"));
  EXPECT_EQ(low_byte(refused.code), low_byte(ERROR_INSTALL_FAILURE)) << "exit code " << refused.code;
  EXPECT_EQ(installed_versions(), std::vector<std::wstring>{L"1.0.3"});
}

}  // namespace
}  // namespace zelmo::windows_test
