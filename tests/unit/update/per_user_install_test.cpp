#include "update/per_user/desktop_integration.hpp"
#include "update/per_user/install_root.hpp"
#include "update/per_user/probation.hpp"
#include "update/per_user/program_folder.hpp"
#include "update/zip_package.hpp"

#include "install_scratch_folder.hpp"
#include "install_zip_builder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace zelmo::update::per_user {
namespace {

using testing::ScratchFolder;
using testing::ZipBuilder;
using Strings = std::vector<std::string>;
namespace fs = std::filesystem;

constexpr std::uint32_t EXECUTABLE = 0100755;
constexpr std::uint32_t PLAIN = 0100644;

ZipBuilder program_folder_zip() {
  return ZipBuilder()
      .add("zelmo-pos", "#!/bin/sh\n", EXECUTABLE)
      .add("zelmo-sidecar", "#!/bin/sh\n", EXECUTABLE)
      .add("ui/", "")
      .add("ui/index.html", "<p>hola</p>", PLAIN);
}

mode_t mode_of(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

struct KindCase {
  std::string name;
  ZipBuilder zip;
  bool program_folder;
};

TEST(ProgramFolderArchive, ToldApartFromAnInstallerArchiveByItsTopLevel) {
  const KindCase cases[] = {
      {"whole folder", program_folder_zip(), true},
      {"shell alone", ZipBuilder().add("zelmo-pos", "x", EXECUTABLE), true},
      {"installer next to it", program_folder_zip().add("setup.exe", "MZ"), false},
      {"msi next to it", program_folder_zip().add("Zelmo.msi", "x"), false},
      {"no shell", ZipBuilder().add("zelmo-sidecar", "x", EXECUTABLE).add("ui/index.html", "x"), false},
      {"shell one level down", ZipBuilder().add("zelmo-pos-1.0.3/zelmo-pos", "x", EXECUTABLE), false},
      {"shell is a folder", ZipBuilder().add("zelmo-pos/", "").add("zelmo-pos/x", "x"), false},
      {"shell is a link", ZipBuilder().add("zelmo-pos", "/bin/sh", 0120777), false},
  };
  for (const auto& [name, zip, expected] : cases) {
    const auto found = is_program_folder_archive(zip.build());
    ASSERT_TRUE(found) << name << ": " << found.error().message;
    EXPECT_EQ(*found, expected) << name;
  }
}

TEST(ProgramFolderArchive, ExtractionKeepsExecuteBitsButNothingSpecial) {
  ScratchFolder scratch;
  const auto zip = program_folder_zip().add("tool", "x", 0106755).add("ui/app.js", "x", 0100600).build();
  ASSERT_TRUE(extract_zip_package(zip, scratch.path(), ExtractRules::ProgramFolder));
  EXPECT_EQ(mode_of(scratch.path() / "zelmo-pos") & 0111, 0111u);
  EXPECT_EQ(mode_of(scratch.path() / "tool") & 07000, 0u);
  EXPECT_EQ(mode_of(scratch.path() / "tool") & 0100, 0100u);
  EXPECT_EQ(mode_of(scratch.path() / "ui" / "index.html") & 0111, 0u);

  // The installer rules write everything plain, as before.
  ScratchFolder plain;
  ASSERT_TRUE(extract_zip_package(zip, plain.path(), ExtractRules::Installer));
  EXPECT_EQ(mode_of(plain.path() / "zelmo-pos") & 0111, 0u);
}

TEST(ProgramFolderArchive, LinkEntryIsRefusedBeforeAnythingIsWritten) {
  ScratchFolder scratch;
  const auto zip = program_folder_zip().add("ui/escape", "../../../../etc/passwd", 0120777).build();
  const auto result = extract_zip_package(zip, scratch.path(), ExtractRules::ProgramFolder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid Zip archive: entry `ui/escape` is a symbolic link");
  EXPECT_EQ(scratch.tree(), Strings{});
}

class InstallRootTest : public ::testing::Test {
 protected:
  UpdateResult<fs::path> add_from_zip(const std::string& version, const ZipBuilder& zip) {
    const auto bytes = zip.build();
    return add_version(root_, version, [&](const fs::path& folder) {
      return extract_zip_package(bytes, folder, ExtractRules::ProgramFolder);
    });
  }
  Strings versions() const {
    Strings names;
    for (const auto& entry : fs::directory_iterator(root_.versions())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchFolder scratch_;
  InstallRoot root_{scratch_.path() / "zelmo-pos"};
};

TEST_F(InstallRootTest, VersionsAreAddedWholeAndCurrentSwitchesBetweenThem) {
  EXPECT_EQ(root_.current_version(), std::nullopt);
  for (const std::string version : {"1.0.2", "1.0.3", "1.0.4"}) {
    const auto folder = add_from_zip(version, program_folder_zip());
    ASSERT_TRUE(folder) << folder.error().message;
    EXPECT_EQ(*folder, root_.version_folder(version));
    ASSERT_TRUE(root_.switch_current(version));
    EXPECT_EQ(root_.current_version(), version);
    EXPECT_EQ(fs::read_symlink(root_.current_link()), fs::path("versions") / version);
  }
  EXPECT_TRUE(fs::is_regular_file(root_.current_shell()));
  root_.keep_only({"1.0.4", "1.0.3"});
  EXPECT_EQ(versions(), (Strings{"1.0.3", "1.0.4"}));
  // Only the link and the versions folder: no temporary link is left behind.
  Strings top;
  for (const auto& entry : fs::directory_iterator(root_.path())) top.push_back(entry.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (Strings{"current", "versions"}));
}

TEST_F(InstallRootTest, FolderThatFailsLeavesNothingAndTheOldOneStays) {
  ASSERT_TRUE(add_from_zip("1.0.3", program_folder_zip()));
  const struct {
    std::string name;
    ZipBuilder zip;
    std::string message;
  } cases[] = {
      {"no service", ZipBuilder().add("zelmo-pos", "x", EXECUTABLE),
       "the program folder has no runnable zelmo-sidecar at its top level"},
      {"shell not runnable", ZipBuilder().add("zelmo-pos", "x", PLAIN).add("zelmo-sidecar", "x", EXECUTABLE),
       "the program folder has no runnable zelmo-pos at its top level"},
      {"escaping link", program_folder_zip().add("ui/x", "/etc", 0120777),
       "invalid Zip archive: entry `ui/x` is a symbolic link"},
  };
  for (const auto& [name, zip, message] : cases) {
    const auto result = add_from_zip("1.0.3", zip);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, message) << name;
    EXPECT_EQ(versions(), Strings{"1.0.3"}) << name;
    EXPECT_TRUE(fs::is_regular_file(root_.version_folder("1.0.3") / "ui" / "index.html")) << name;
  }
  EXPECT_FALSE(add_from_zip("../1.0.3", program_folder_zip()));
  EXPECT_EQ(versions(), Strings{"1.0.3"});
}

TEST_F(InstallRootTest, RollBackMakesThePreviousVersionCurrentAndRejectsTheFailedOne) {
  ASSERT_TRUE(add_from_zip("1.0.3", program_folder_zip()));
  ASSERT_TRUE(add_from_zip("1.0.4", program_folder_zip()));
  ASSERT_TRUE(root_.switch_current("1.0.4"));
  const ProbationRecord record{"1.0.4", "1.0.3", ProbationRecord::Stage::Started, 4242};
  ASSERT_TRUE(write_probation(root_, record));
  EXPECT_EQ(read_probation(root_), record);

  ASSERT_TRUE(roll_back(root_, record));
  EXPECT_EQ(root_.current_version(), "1.0.3");
  EXPECT_EQ(rejected_version(root_), "1.0.4");
  EXPECT_EQ(read_probation(root_), std::nullopt);
  EXPECT_EQ(versions(), Strings{"1.0.3"});

  // Without the previous version there is nothing to go back to, and nothing changes.
  const ProbationRecord orphan{"1.0.3", "1.0.1", ProbationRecord::Stage::Started, 1};
  EXPECT_FALSE(roll_back(root_, orphan));
  EXPECT_EQ(root_.current_version(), "1.0.3");
}

TEST(ProbationRecordText, RoundTripsAndRefusesWhatItDidNotWrite) {
  const ProbationRecord record{"1.0.4-rc.1", "1.0.3", ProbationRecord::Stage::Installed, 0};
  EXPECT_EQ(format_probation(record), "version 1.0.4-rc.1\nprevious 1.0.3\nstage installed\npid 0\n");
  EXPECT_EQ(parse_probation(format_probation(record)), record);
  for (const char* bad : {"", "version 1.0.4\nprevious 1.0.3\n", "version ../x\nprevious 1.0.3\nstage started\n",
                          "version 1.0.4\nprevious 1.0.3\nstage maybe\n", "version 1.0.4\nprevious 1.0.3\nstage started\nuid 0\n",
                          "version 1.0.4\nprevious 1.0.3\nstage started\npid x\n"})
    EXPECT_EQ(parse_probation(bad), std::nullopt) << bad;
}

TEST(DesktopIntegrationText, PathsSurviveQuoting) {
  EXPECT_EQ(launcher_script("/home/ana/.local/share/zelmo-pos/current/zelmo-pos"),
            "#!/bin/sh\n# Starts the current version of Zelmo POS (a per-user install).\n"
            "exec '/home/ana/.local/share/zelmo-pos/current/zelmo-pos' \"$@\"\n");
  EXPECT_NE(launcher_script("/home/o'neil/x").find("exec '/home/o'\\''neil/x' \"$@\""), std::string::npos);
  EXPECT_EQ(desktop_exec_argument("/home/ana/.local/bin/zelmo-pos"), "\"/home/ana/.local/bin/zelmo-pos\"");
  EXPECT_EQ(desktop_exec_argument("/h/a b/$x%1\"q\\"), "\"/h/a b/\\\\$x%%1\\\\\"q\\\\\\\\\"");

  const auto entry = desktop_entry("[Desktop Entry]\nName=Zelmo POS\nExec=zelmo-pos\nTryExec=zelmo-pos\n", "/l/zelmo-pos");
  EXPECT_EQ(entry, "[Desktop Entry]\nName=Zelmo POS\nExec=\"/l/zelmo-pos\"\nTryExec=/l/zelmo-pos\n");
  EXPECT_NE(desktop_entry("", "/l/zelmo-pos").find("\nExec=\"/l/zelmo-pos\"\n"), std::string::npos);
}

}  // namespace
}  // namespace zelmo::update::per_user
