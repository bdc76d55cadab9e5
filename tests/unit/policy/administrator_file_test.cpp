// The policy file is read only when it can only have been written by root.

#include "platform/posix/administrator_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace zelmo::platform {
namespace {

namespace fs = std::filesystem;

// Any non-root uid serves here: handing a file or folder to it makes it not root's while it stays
// in place.
constexpr uid_t NOBODY = 65534;

// One row: `arrange` turns the fixture's fresh folder and file into one state, and `outcome` says
// how the lookup must judge it.
struct FileCase {
  const char* name;
  std::function<void(const fs::path& folder, const fs::path& file)> arrange;
  const char* outcome;  // "document", "none", or the start of the reason it is untrusted
};

// Each row gets its own tree, made by root, with the folder at 0755 and the policy file at 0644,
// which is the state the "root_owned" row expects to be read.
class AdministratorFile : public ::testing::TestWithParam<FileCase> {
 protected:
  void SetUp() override {
    // Giving a file to another owner takes root. TearDown still runs after a skip, so it finds
    // `root_` empty.
    if (::geteuid() != 0) GTEST_SKIP() << "owning a file as root takes root";
    // The pid and the row name keep runs and rows apart; remove_all clears what a killed run left.
    root_ = fs::temp_directory_path() / ("zelmo-policy-" + std::to_string(::getpid()) + "-" + GetParam().name);
    fs::remove_all(root_);
    fs::create_directories(root_ / "zelmo-pos");
    ::chmod((root_ / "zelmo-pos").c_str(), 0755);
    std::ofstream(root_ / "zelmo-pos" / "policy.json") << R"({"kiosk": {"enabled": true}})";
    ::chmod((root_ / "zelmo-pos" / "policy.json").c_str(), 0644);
  }
  void TearDown() override {
    if (!root_.empty()) fs::remove_all(root_);
  }
  fs::path root_;
};

TEST_P(AdministratorFile, IsReadOnlyWhenRootAloneCouldWriteIt) {
  const auto& row = GetParam();
  const auto folder = root_ / "zelmo-pos";
  const auto file = folder / "policy.json";
  row.arrange(folder, file);
  const auto lookup = read_administrator_file(file);
  // Every row expects the lookup itself to succeed; a missing or untrusted file is a result, not
  // an error.
  ASSERT_TRUE(lookup) << lookup.error().message;
  const std::string expected = row.outcome;
  if (expected == "document") {
    ASSERT_TRUE(std::holds_alternative<PolicyDocument>(*lookup));
    EXPECT_EQ(std::get<PolicyDocument>(*lookup).json, R"({"kiosk": {"enabled": true}})");
  } else if (expected == "none") {
    EXPECT_TRUE(std::holds_alternative<NoPolicy>(*lookup));
  } else {
    ASSERT_TRUE(std::holds_alternative<UntrustedPolicy>(*lookup));
    // Only the start of the reason is fixed, and `where` must name the policy file even when the
    // folder is what is at fault.
    EXPECT_TRUE(std::get<UntrustedPolicy>(*lookup).reason.starts_with(expected)) << std::get<UntrustedPolicy>(*lookup).reason;
    EXPECT_EQ(std::get<UntrustedPolicy>(*lookup).where, file.string());
  }
}

// The row names become the test names, hence the underscores.
INSTANTIATE_TEST_SUITE_P(
    Rows, AdministratorFile,
    ::testing::Values(
        FileCase{"root_owned", [](const fs::path&, const fs::path&) {}, "document"},
        FileCase{"no_file", [](const fs::path&, const fs::path& file) { fs::remove(file); }, "none"},
        FileCase{"no_folder", [](const fs::path& folder, const fs::path&) { fs::remove_all(folder); }, "none"},
        FileCase{"user_owned", [](const fs::path&, const fs::path& file) { ASSERT_EQ(::chown(file.c_str(), NOBODY, 0), 0); },
                 "el fichero no pertenece a root"},
        FileCase{"group_writable", [](const fs::path&, const fs::path& file) { ::chmod(file.c_str(), 0664); },
                 "el fichero se puede modificar"},
        FileCase{"world_writable", [](const fs::path&, const fs::path& file) { ::chmod(file.c_str(), 0646); },
                 "el fichero se puede modificar"},
        // Whoever may write the folder may put another file in the policy's place.
        FileCase{"folder_user_owned",
                 [](const fs::path& folder, const fs::path&) { ASSERT_EQ(::chown(folder.c_str(), NOBODY, 0), 0); },
                 "su carpeta no pertenece a root"},
        FileCase{"folder_world_writable", [](const fs::path& folder, const fs::path&) { ::chmod(folder.c_str(), 0777); },
                 "su carpeta se puede modificar"},
        FileCase{"symbolic_link",
                 [](const fs::path& folder, const fs::path& file) {
                   // The link's target is a root-owned 0644 file in the same folder, so the link
                   // alone is what differs.
                   fs::rename(file, folder / "elsewhere.json");
                   fs::create_symlink(folder / "elsewhere.json", file);
                 },
                 "es un enlace"},
        FileCase{"fifo",
                 [](const fs::path&, const fs::path& file) {
                   fs::remove(file);
                   // Made by root with mode 0644, so only the file's type differs from the
                   // readable case.
                   ASSERT_EQ(::mkfifo(file.c_str(), 0644), 0);
                 },
                 "no es un fichero normal"},
        FileCase{"too_large",
                 [](const fs::path&, const fs::path& file) { fs::resize_file(file, 2 * 1024 * 1024); },
                 "ocupa m\xC3\xA1s de 1 MiB"}),
    [](const ::testing::TestParamInfo<FileCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace zelmo::platform
