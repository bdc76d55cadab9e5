// Resolving the data folder from the user's environment and creating `uploads`.
#include "service/data_locations.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace zelmo::service {
namespace {

namespace fs = std::filesystem;

// Sets (or unsets) an environment variable for the life of the object.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value->c_str(), 1);
    else ::unsetenv(name);
  }
  ~ScopedVariable() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DataFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/zelmo-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

TEST_F(DataFolders, FollowTheXdgVariablesElseTheHomeFolder) {
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> config_home;
    fs::path data;
    fs::path key;
  };
  const fs::path home = root_ / "home";
  const Case cases[] = {
      {(root_ / "d").string(), (root_ / "c").string(), root_ / "d" / "com.zelmo.pos", root_ / "c" / "com.zelmo.pos"},
      {std::nullopt, std::nullopt, home / ".local/share/com.zelmo.pos", home / ".config/com.zelmo.pos"},
      {"", "", home / ".local/share/com.zelmo.pos", home / ".config/com.zelmo.pos"},
      {"relative/path", "relative", home / ".local/share/com.zelmo.pos", home / ".config/com.zelmo.pos"},
  };
  ScopedVariable home_variable("HOME", home.string());
  for (const auto& c : cases) {
    ScopedVariable data_variable("XDG_DATA_HOME", c.data_home);
    ScopedVariable config_variable("XDG_CONFIG_HOME", c.config_home);
    const auto locations = resolve_data_locations("com.zelmo.pos");
    ASSERT_TRUE(locations.has_value()) << locations.error().message;
    EXPECT_EQ(locations->data_directory, c.data);
    EXPECT_EQ(locations->protection_key_directory, c.key);
    EXPECT_TRUE(fs::is_directory(c.data / "uploads"));
    EXPECT_EQ(locations->resource_directory, fs::canonical("/proc/self/exe").parent_path());
    // An existing uploads folder is no error.
    EXPECT_TRUE(resolve_data_locations("com.zelmo.pos").has_value());
  }
}

TEST_F(DataFolders, NewFoldersArePrivateAndExistingOnesKeepTheirMode) {
  const mode_t old_mask = ::umask(022);
  ScopedVariable data_variable("XDG_DATA_HOME", (root_ / "share").string());
  const fs::path data = root_ / "share" / "com.zelmo.pos";
  const auto mode_of = [](const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; };

  ASSERT_TRUE(resolve_data_locations("com.zelmo.pos").has_value());
  EXPECT_EQ(mode_of(data), fs::perms::owner_all);
  EXPECT_EQ(mode_of(data / "uploads"), fs::perms::owner_all);

  // Folders the user made (or loosened) are theirs to keep as they are.
  fs::permissions(data, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  fs::remove(data / "uploads");
  fs::create_directory(data / "uploads");
  ASSERT_TRUE(resolve_data_locations("com.zelmo.pos").has_value());
  EXPECT_EQ(mode_of(data), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_EQ(mode_of(data / "uploads"), static_cast<fs::perms>(0755));
  ::umask(old_mask);
}

TEST_F(DataFolders, AnUploadsFolderThatCantBeCreatedIsAnError) {
  std::ofstream(root_ / "file") << "x";
  ScopedVariable data_variable("XDG_DATA_HOME", (root_ / "file").string());
  const auto locations = resolve_data_locations("com.zelmo.pos");
  ASSERT_FALSE(locations.has_value());
  EXPECT_NE(locations.error().message.find("Not a directory"), std::string::npos) << locations.error().message;
}

}  // namespace
}  // namespace zelmo::service
