/*
 * Exercises preparing and starting an update installer. prepare_installer detects the package
 * kind, creates a uniquely named update folder under the given temporary place, writes or extracts
 * the installer there and returns the command to run. create_update_folder draws the random
 * suffix, and start_installer_and_exit runs a hook and then the installer. Failure tests check
 * both the reported message and that the scratch folder stays empty. The permission case reruns
 * the work as an unprivileged user when the tests run as root.
 */
#include "update/install.hpp"
#include "update/temporary_folder.hpp"

#include "install_scratch_folder.hpp"
#include "install_zip_builder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>

namespace zelmo::update {
namespace {

using testing::ScratchFolder;
using testing::ZipBuilder;
using Strings = std::vector<std::string>;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Passive mode is what yields /P in the NSIS parameters and /passive for msiexec. The expectations
// below show that the first process argument never reaches the installer's arguments.
UpdateOffer offer_for(std::string version, std::vector<std::string> process_arguments) {
  UpdateOffer offer;
  offer.version = std::move(version);
  offer.product_name = "Zelmo POS";
  offer.install_mode = config::WindowsInstallMode::Passive;
  offer.process_arguments = std::move(process_arguments);
  return offer;
}

// What `work` returns when run by a user the file system's permissions apply to. Root
// writes anywhere, so under root it runs in a child process as "nobody", who is given
// `owned` (keeping its mode) so the refusal is for the same reason as for its owner.
std::string as_an_ordinary_user(const std::filesystem::path& owned, const std::function<std::string()>& work) {
  // Not root: permissions already apply, so the work runs in this process.
  if (::geteuid() != 0) return work();
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "no user named nobody";
  const uid_t uid = nobody->pw_uid;
  const gid_t gid = nobody->pw_gid;
  // The folder's mode is left alone, so the owner bits now restrict nobody exactly as they
  // restricted the original owner.
  if (::chown(owned.c_str(), uid, gid) != 0) return "could not hand the folder to nobody";
  int channel[2];
  // O_CLOEXEC keeps the pipe ends from leaking into any program the work may start.
  if (::pipe2(channel, O_CLOEXEC) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    // Order matters: supplementary groups and the group ids must be dropped while still root,
    // because after setresuid the process can no longer change them.
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(gid, gid, gid) == 0 && ::setresuid(uid, uid, uid) == 0;
    const std::string text = dropped ? work() : std::string("could not become nobody");
    // _exit then skips atexit handlers and static destructors, so the forked copy of the test
    // runner does not tear down state it shares with the parent. A short write becomes exit status
    // 1.
    const bool written = ::write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  // Reads until end of file, which comes only once the child's write end closes at its exit, since
  // the parent closed its own copy first.
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  // A failed fork also ends here: no child branch ran, the pipe yields empty text, and the result
  // reads as a failure.
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the child process failed: " + text;
  }
  return text;
}

class PrepareInstaller : public ::testing::Test {
 protected:
  // The scratch directory is the temporary folder. The Windows folder value is what puts msiexec
  // under System32 in the MSI expectation.
  InstallPlace place() const { return InstallPlace{scratch_.path(), std::string("C:\\Windows")}; }
  // The one update folder created, checked for its name.
  std::filesystem::path update_folder() const {
    // Expects the update folder to be the tree's first entry, named by the prefix plus six drawn
    // characters (24 + 6 = 30 characters for version 1.0.3). On an empty tree it records a failure
    // and carries on with an empty name.
    const auto tree = scratch_.tree();
    EXPECT_FALSE(tree.empty());
    const auto name = tree.empty() ? std::string() : tree.front();
    EXPECT_TRUE(name.starts_with("Zelmo POS-1.0.3-updater-")) << name;
    EXPECT_EQ(name.size(), std::string("Zelmo POS-1.0.3-updater-").size() + 6) << name;
    return scratch_.path() / name;
  }

  ScratchFolder scratch_;
};

TEST_F(PrepareInstaller, ExecutableIsWrittenUnderItsNameAndGetsTheNsisCommand) {
  const auto package = bytes_of("MZ\x90\x00 the installer");
  // The only process argument is the program path, so nothing follows /ARGS.
  const auto command = prepare_installer(offer_for("1.0.3", {"/opt/zelmo/zelmo-pos"}), package, place());
  ASSERT_TRUE(command) << command.error().message;
  const auto installer = update_folder() / "Zelmo POS-1.0.3-installer.exe";
  EXPECT_EQ(read_text(installer), std::string(package.begin(), package.end()));
  EXPECT_EQ(command->file, installer.string());
  EXPECT_EQ(command->parameter_text(), "/P /R /UPDATE /ARGS");
}

TEST_F(PrepareInstaller, MsiIsWrittenAndHandedToMsiexec) {
  std::vector<std::uint8_t> package{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 1, 2, 3};
  // The program path is dropped and the remaining arguments are joined with spaces into one quoted
  // LAUNCHAPPARGS value; the installer path is quoted too.
  const auto command =
      prepare_installer(offer_for("1.0.3", {"/opt/zelmo/zelmo-pos", "--mode=demo", "x"}), package, place());
  ASSERT_TRUE(command) << command.error().message;
  const auto installer = update_folder() / "Zelmo POS-1.0.3-installer.msi";
  EXPECT_TRUE(std::filesystem::is_regular_file(installer));
  EXPECT_EQ(command->file, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(command->parameters,
            (Strings{"/i", "\"" + installer.string() + "\"", "/passive", "/promptrestart", "AUTOLAUNCHAPP=True",
                     "LAUNCHAPPARGS=\"--mode=demo x\""}));
}

TEST_F(PrepareInstaller, ZipInstallerIsTakenFromTheArchive) {
  // The archive's top-level setup.exe, extracted into the update folder, is the file run; the
  // readme entry shows other entries are passed over.
  const auto package = ZipBuilder().add("readme.txt", "lee").add("setup.exe", "#!/bin/sh\n").build();
  const auto command = prepare_installer(offer_for("1.0.3", {"zelmo-pos", "--mode=demo"}), package, place());
  ASSERT_TRUE(command) << command.error().message;
  EXPECT_EQ(command->file, (update_folder() / "setup.exe").string());
  EXPECT_EQ(command->parameter_text(), "/P /R /UPDATE /ARGS --mode=demo");
}

TEST_F(PrepareInstaller, UnknownPackagesCreateNothing) {
  // One byte, a PDF header and empty input are all refused before any folder is made, so the tree
  // stays empty each time.
  for (const auto& package : {bytes_of("M"), bytes_of("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n"), bytes_of("")}) {
    const auto command = prepare_installer(offer_for("1.0.3", {}), package, place());
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().message, "invalid updater binary format");
    EXPECT_EQ(scratch_.tree(), Strings{});
  }
}

TEST_F(PrepareInstaller, ArchiveFaultsAreReportedAndLeaveNothingBehind) {
  // An installer that exists only inside a subfolder is not found.
  auto result = prepare_installer(offer_for("1.0.3", {}), ZipBuilder().add("sub/setup.exe", "MZ").build(), place());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "binary for the current target not found in the archive");
  EXPECT_EQ(scratch_.tree(), Strings{});

  // Right header, unreadable archive: the message keeps a fixed prefix followed by the archive
  // reader's detail.
  result = prepare_installer(offer_for("1.0.3", {}), bytes_of("PK\x03\x04 not really an archive"), place());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("invalid Zip archive: ")) << result.error().message;
  EXPECT_EQ(scratch_.tree(), Strings{});

  // An entry whose path climbs above the folder is refused; only the empty tree is required, not a
  // particular message.
  result = prepare_installer(offer_for("1.0.3", {}), ZipBuilder().add("a.txt", "x").add("../escape.exe", "MZ").build(),
                             place());
  ASSERT_FALSE(result);
  EXPECT_EQ(scratch_.tree(), Strings{});
}

TEST_F(PrepareInstaller, MsiIsRefusedWhereThereIsNoMsiexecAndNothingIsWritten) {
  InstallPlace without_msiexec = place();
  // With runs_msi off, both a bare MSI and one inside a Zip archive must be refused before
  // anything is written.
  without_msiexec.runs_msi = false;
  const std::vector<std::uint8_t> msi{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 1, 2, 3};
  const auto msi_in_zip = ZipBuilder().add("setup.msi", std::string(msi.begin(), msi.end())).build();
  for (const auto& package : {msi, msi_in_zip}) {
    const auto result = prepare_installer(offer_for("1.0.3", {}), package, without_msiexec);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "MSI packages can only be installed on Windows");
    EXPECT_EQ(scratch_.tree(), Strings{});
  }
}

TEST_F(PrepareInstaller, UnusableTemporaryFolderGivesTheSystemMessage) {
  // A temporary folder that does not exist yields the system's text for ENOENT.
  InstallPlace missing{scratch_.path() / "gone", std::nullopt};
  auto result = prepare_installer(offer_for("1.0.3", {}), bytes_of("MZ"), missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "No such file or directory");

  // Read and search only, no write: creating the update folder there must fail with the EACCES
  // text. It is checked as an ordinary user because root would bypass the mode.
  std::filesystem::permissions(scratch_.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const auto refusal = as_an_ordinary_user(scratch_.path(), [&] {
    const auto refused = prepare_installer(offer_for("1.0.3", {}), bytes_of("MZ"), place());
    return refused ? std::string("prepared") : refused.error().message;
  });
  EXPECT_EQ(refusal, "Permission denied");
}

TEST(UpdateFolder, TakenNamesAreDrawnAgain) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path() / "P-1.0.3-updater-AAAAAA");
  // Each index is drawn from 62 characters, so 0 maps to 'A' and 1 to 'B'. The first six draws
  // rebuild the existing name, which forces a second draw of six.
  std::size_t draws = 0;
  // Six zeros ("AAAAAA", taken), then six ones ("BBBBBB").
  const auto folder = create_update_folder(scratch.path(), "P", "1.0.3", [&](std::size_t bound) {
    EXPECT_EQ(bound, 62u);
    return draws++ < 6 ? std::size_t{0} : std::size_t{1};
  });
  ASSERT_TRUE(folder) << folder.error().message;
  EXPECT_EQ(*folder, scratch.path() / "P-1.0.3-updater-BBBBBB");
  EXPECT_TRUE(std::filesystem::is_directory(*folder));
}

TEST(UpdateFolder, GivesUpWhenEveryDrawnNameIsTaken) {
  ScratchFolder scratch;
  std::filesystem::create_directory(scratch.path() / "P-1.0.3-updater-999999");
  // Index 61 maps to '9', so every drawn name equals the existing folder and creation stops with
  // the "too many" error.
  const auto folder = create_update_folder(scratch.path(), "P", "1.0.3", [](std::size_t) { return std::size_t{61}; });
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "too many temporary files exist");
}

TEST(UpdateFolder, RandomNamesUseLettersAndDigits) {
  ScratchFolder scratch;
  const auto folder = create_update_folder(scratch.path(), "Zelmo POS", "1.0.3");
  ASSERT_TRUE(folder) << folder.error().message;
  const auto name = folder->filename().string();
  ASSERT_EQ(name.size(), std::string("Zelmo POS-1.0.3-updater-").size() + 6);
  // 24 is the prefix length, so only the six drawn characters are checked.
  EXPECT_EQ(name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 24),
            std::string::npos);
}

// The real start: the installer (a script here) runs detached with the split-back
// arguments, the hook runs first, and the process ends with status 0.
TEST(StartInstaller, RunsHookStartsInstallerAndEndsWithZero) {
  GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
  ScratchFolder scratch;
  const auto script = scratch.path() / "setup.exe";
  const auto record = scratch.path() / "argv.txt";
  const auto hook_mark = scratch.path() / "hook.txt";
  {
    std::ofstream out(script);
    // The script writes one argument per line into a .part file and then renames it, so the record
    // appears only once it is complete.
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << ".part'\nmv '"
        << record.string() << ".part' '" << record.string() << "'\n";
  }
  std::filesystem::permissions(script, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The extra arguments cover a space, a trailing backslash, a word led by a slash and an empty
  // string, which shows up as the final empty line.
  const auto command = nsis_command(script.string(), config::WindowsInstallMode::Passive,
                                    {"--mode=demo", R"(C:\My Files\)", "/x", ""}, {});
  // EXPECT_EXIT runs the call in a child that must exit with status 0; the hook mark and the
  // record are then read from the shared folder.
  EXPECT_EXIT(start_installer_and_exit(command, [&] { std::ofstream(hook_mark) << "ran"; }),
              ::testing::ExitedWithCode(0), "");
  // The installer runs detached, so the record is polled for up to 100 × 50 ms = 5 s.
  for (int i = 0; i < 100 && !std::filesystem::exists(record); ++i) ::usleep(50'000);
  EXPECT_EQ(read_text(record), "/P\n/R\n/UPDATE\n/ARGS\n--mode=demo\nC:\\My Files\\\n/x\n\n");
  EXPECT_EQ(read_text(hook_mark), "ran");
}

TEST(StartInstaller, InstallerThatCannotStartIsReportedAfterTheHookRan) {
  ScratchFolder scratch;
  const auto not_a_program = scratch.path() / "setup.exe";
  std::ofstream(not_a_program) << "no interpreter line, no executable format\n";
  // Two ways for exec to fail: a missing file, and a file with neither an interpreter line nor an
  // executable format. Each is expected as its errno text.
  const struct {
    std::string file;
    std::string message;
  } cases[] = {{"/nonexistent/zelmo/setup.exe", "No such file or directory"},
               {not_a_program.string(), "Exec format error"}};
  for (const auto& [file, message] : cases) {
    bool hook_ran = false;
    // A failed start returns an InstallerStart error instead of exiting, and the hook has already
    // run before the attempt.
    const auto error = start_installer_and_exit(InstallerCommand{file, {"/P"}}, [&] { hook_ran = true; });
    EXPECT_EQ(error.kind, UpdateErrorKind::InstallerStart) << file;
    EXPECT_EQ(error.message, message) << file;
    EXPECT_TRUE(hook_ran) << file;
  }
}

}  // namespace
}  // namespace zelmo::update
