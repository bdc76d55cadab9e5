#include "update/per_user/desktop_integration.hpp"
#include "update/per_user/install_command.hpp"
#include "update/per_user/install_root.hpp"
#include "update/per_user/leftovers.hpp"
#include "update/per_user/probation.hpp"
#include "update/per_user/program_folder.hpp"
#include "update/per_user/self_check.hpp"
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

// Full st_mode values as passed to ZipBuilder::add: regular-file type bits (0100000) plus
// permissions. 0120777 is used later for symbolic-link entries.
constexpr std::uint32_t EXECUTABLE = 0100755;
constexpr std::uint32_t PLAIN = 0100644;

// Smallest layout the program-folder checks accept: both runnable top-level executables and a ui
// folder with one plain file. Tests append entries to a fresh copy to build variants.
ZipBuilder program_folder_zip() {
  return ZipBuilder()
      .add("zelmo-pos", "#!/bin/sh\n", EXECUTABLE)
      .add("zelmo-sidecar", "#!/bin/sh\n", EXECUTABLE)
      .add("ui/", "")
      .add("ui/index.html", "<p>hola</p>", PLAIN);
}

// Uses lstat so a link reports its own mode, not its target's. The mask keeps permission bits and
// setuid/setgid/sticky (07777) and drops the file-type bits. A failed lstat records a test failure
// and returns the zeroed mode.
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

// Per these cases, an archive is a program folder only when `zelmo-pos` is a regular file at the
// top level and no .exe or .msi sits beside it. A folder or link under that name, or the shell
// nested one level down, makes it an installer archive instead.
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
    // Every case is a readable zip, so the call itself must succeed; only the returned boolean
    // differs between cases.
    ASSERT_TRUE(found) << name << ": " << found.error().message;
    EXPECT_EQ(*found, expected) << name;
  }
}

TEST(ProgramFolderArchive, ExtractionKeepsExecuteBitsButNothingSpecial) {
  ScratchFolder scratch;
  // 0106755 gives `tool` setuid and setgid on top of 0755; 0100600 gives ui/app.js no execute bits
  // at all.
  const auto zip = program_folder_zip().add("tool", "x", 0106755).add("ui/app.js", "x", 0100600).build();
  ASSERT_TRUE(extract_zip_package(zip, scratch.path(), ExtractRules::ProgramFolder));
  EXPECT_EQ(mode_of(scratch.path() / "zelmo-pos") & 0111, 0111u);
  // With 0106755, ProgramFolder rules clear the 07000 bits (setuid 04000, setgid 02000) but keep
  // owner execute 0100.
  EXPECT_EQ(mode_of(scratch.path() / "tool") & 07000, 0u);
  EXPECT_EQ(mode_of(scratch.path() / "tool") & 0100, 0100u);
  // index.html was added as 0644, so extraction adds no execute bit where the entry had none.
  EXPECT_EQ(mode_of(scratch.path() / "ui" / "index.html") & 0111, 0u);

  // The installer rules write everything plain, as before.
  ScratchFolder plain;
  ASSERT_TRUE(extract_zip_package(zip, plain.path(), ExtractRules::Installer));
  // The same bytes under Installer rules lose even the shell's execute bits.
  EXPECT_EQ(mode_of(plain.path() / "zelmo-pos") & 0111, 0u);
}

TEST(ProgramFolderArchive, LinkEntryIsRefusedBeforeAnythingIsWritten) {
  ScratchFolder scratch;
  // The link entry comes after the valid entries. An empty tree afterward shows that every entry
  // is checked before the first file is written.
  const auto zip = program_folder_zip().add("ui/escape", "../../../../etc/passwd", 0120777).build();
  const auto result = extract_zip_package(zip, scratch.path(), ExtractRules::ProgramFolder);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "invalid Zip archive: entry `ui/escape` is a symbolic link");
  EXPECT_EQ(scratch.tree(), Strings{});
}

class InstallRootTest : public ::testing::Test {
 protected:
  // The bytes are built once outside the callback. add_version chooses the folder it hands in, and
  // the callback only extracts into it.
  UpdateResult<fs::path> add_from_zip(const std::string& version, const ZipBuilder& zip) {
    const auto bytes = zip.build();
    return add_version(root_, version, [&](const fs::path& folder) {
      return extract_zip_package(bytes, folder, ExtractRules::ProgramFolder);
    });
  }
  // Lists every entry under versions(), including names starting with '.', so any leftover staging
  // folder would show up in the comparisons.
  Strings versions() const {
    Strings names;
    for (const auto& entry : fs::directory_iterator(root_.versions())) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  ScratchFolder scratch_;
  // Declared after scratch_, so the scratch folder already exists when root_ is built from its
  // path.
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
    // The link target is relative, `versions/<version>`, rather than an absolute path.
    EXPECT_EQ(fs::read_symlink(root_.current_link()), fs::path("versions") / version);
  }
  EXPECT_TRUE(fs::is_regular_file(root_.current_shell()));
  // keep_only removes each version folder not named in the list. Here only 1.0.2 goes.
  root_.keep_only({"1.0.4", "1.0.3"});
  EXPECT_EQ(versions(), (Strings{"1.0.3", "1.0.4"}));
  // Only the link and the versions folder: no temporary link is left behind.
  Strings top;
  // After three switches the top level must hold exactly `current` and `versions`, so no extra
  // link or file from switching remains.
  for (const auto& entry : fs::directory_iterator(root_.path())) top.push_back(entry.path().filename());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(top, (Strings{"current", "versions"}));
}

TEST_F(InstallRootTest, FolderThatFailsLeavesNothingAndTheOldOneStays) {
  // 1.0.3 is installed first so every failing attempt below targets a name that is already taken.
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
  // Each bad zip is re-added as 1.0.3. The good folder must stay the only version with its
  // ui/index.html intact, so a failed attempt neither replaces it nor leaves staging folders
  // behind.
  for (const auto& [name, zip, message] : cases) {
    const auto result = add_from_zip("1.0.3", zip);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, message) << name;
    EXPECT_EQ(versions(), Strings{"1.0.3"}) << name;
    EXPECT_TRUE(fs::is_regular_file(root_.version_folder("1.0.3") / "ui" / "index.html")) << name;
  }
  // A shell that cannot run here (a library missing on this machine) is refused before it
  // takes the name of the version that works.
  const auto bytes = ZipBuilder()
                         .add("zelmo-pos", "#!/bin/sh\necho 'zelmo-pos: error while loading shared libraries: libx.so.9' >&2\nexit 127\n",
                              EXECUTABLE)
                         .add("zelmo-sidecar", "#!/bin/sh\n", EXECUTABLE)
                         .build();
  // The last argument is a prove step run on the extracted folder before it takes the version
  // name. Here the shell exits 127, and the error carries that status and the shell's stderr line.
  const auto unrunnable = add_version(
      root_, "1.0.3", [&](const fs::path& folder) { return extract_zip_package(bytes, folder, ExtractRules::ProgramFolder); },
      prove_program_runs);
  ASSERT_FALSE(unrunnable);
  EXPECT_EQ(unrunnable.error().message,
            "the new zelmo-pos does not run: it ended its self-check with status 127 (zelmo-pos: error while loading "
            "shared libraries: libx.so.9)");
  EXPECT_EQ(versions(), Strings{"1.0.3"});
  EXPECT_TRUE(fs::is_regular_file(root_.version_folder("1.0.3") / "ui" / "index.html"));
  // A version name containing `../` is refused, so nothing is written outside the versions folder.
  EXPECT_FALSE(add_from_zip("../1.0.3", program_folder_zip()));
  EXPECT_EQ(versions(), Strings{"1.0.3"});
}

TEST_F(InstallRootTest, SameVersionAgainIsSwappedInWholeAndLeftoversOfKilledAttemptsGo) {
  ASSERT_TRUE(add_from_zip("1.0.3", program_folder_zip()));
  ASSERT_TRUE(root_.switch_current("1.0.3"));
  // What a kill in the middle of earlier attempts leaves behind.
  fs::create_directories(root_.versions() / ".incoming-1.0.3-updater-abc123" / "ui");
  fs::create_directories(root_.versions() / ".outgoing-1.0.3-updater-def456" / "old");
  std::ofstream(root_.versions() / ".incoming-1.0.3-updater-abc123" / "ui" / "big.bin") << "half";

  // The new copy is proved while the old one still holds the name, then takes it in one step.
  bool old_copy_in_place_while_proving = false;
  // The prove callback records, at proving time, that the current shell still resolves and that
  // ui/new.html is not yet under the 1.0.3 name. This shows the new copy is proved elsewhere.
  const auto again = add_version(
      root_, "1.0.3",
      [&](const fs::path& folder) {
        return extract_zip_package(program_folder_zip().add("ui/new.html", "x", PLAIN).build(), folder,
                                   ExtractRules::ProgramFolder);
      },
      [&](const fs::path&) -> UpdateResult<void> {
        old_copy_in_place_while_proving = fs::is_regular_file(root_.current_shell()) &&
                                          !fs::exists(root_.version_folder("1.0.3") / "ui" / "new.html");
        return {};
      });
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_TRUE(old_copy_in_place_while_proving);
  // Read through the `current` link, the new file is present. versions() holding only 1.0.3 shows
  // that the leftovers and the replaced copy are gone.
  EXPECT_TRUE(fs::is_regular_file(root_.current_link() / "ui" / "new.html"));
  EXPECT_EQ(versions(), Strings{"1.0.3"});
}

struct KeepCase {
  std::string name;
  std::optional<std::string> current;
  std::optional<ProbationRecord> probation;
  Strings installed;
  Strings kept;
};

TEST(Leftovers, AFinishedInstallKeepsTheCurrentVersionAndOneToGoBackTo) {
  // Positional fields: version, previous, stage, pid, then two string fields left empty here.
  const ProbationRecord pending{"1.0.3", "1.0.2", ProbationRecord::Stage::Installed, 0, {}, {}};
  // `kept` lists the current version first, then at most one older fallback. With no current link
  // nothing is kept. A newer folder that never became current is dropped. The fallback is picked
  // by version order, so next to 1.0.10 it is 1.0.9, not 1.0.2. When the user switched back by
  // hand during probation, the probation version is kept too.
  const KeepCase cases[] = {
      {"no current link", std::nullopt, std::nullopt, {"1.0.2", "1.0.3"}, {}},
      {"only current", "1.0.2", std::nullopt, {"1.0.2"}, {"1.0.2"}},
      // Killed after the new folder was made but before the switch: it never became current.
      {"unswitched newer version", "1.0.2", std::nullopt, {"1.0.2", "1.0.3"}, {"1.0.2"}},
      {"previous kept after an update", "1.0.3", std::nullopt, {"1.0.1", "1.0.2", "1.0.3"}, {"1.0.3", "1.0.2"}},
      {"newest older one, by version order", "1.0.10", std::nullopt, {"1.0.9", "1.0.10", "1.0.2"}, {"1.0.10", "1.0.9"}},
      {"on probation", "1.0.3", pending, {"1.0.1", "1.0.2", "1.0.3"}, {"1.0.3", "1.0.2"}},
      {"probation switched back by hand", "1.0.2", pending, {"1.0.2", "1.0.3"}, {"1.0.2", "1.0.3"}},
  };
  for (const auto& c : cases) EXPECT_EQ(versions_to_keep(c.current, c.probation, c.installed), c.kept) << c.name;
}

TEST(Rejection, StaysRefusedInTheSignedFormItFailedIn) {
  const std::string signature = "untrusted comment: x\nRWQ...\ntrusted comment: 1.0.4\nabc\n";
  // The fingerprint is 64 characters and is derived from the whole signature text, not from the
  // version.
  const Rejection rejected{"1.0.4", signature_fingerprint(signature)};
  EXPECT_EQ(rejected.signature.size(), 64u);
  EXPECT_TRUE(rejected.covers("1.0.4", signature));
  // A single added byte changes the fingerprint, so a package of the same version signed again is
  // no longer covered.
  EXPECT_FALSE(rejected.covers("1.0.4", signature + " "));  // signed again after a fix
  EXPECT_FALSE(rejected.covers("1.0.5", signature));        // a newer release
  // A record without a fingerprint (written by an older shell) refuses every package of it.
  EXPECT_TRUE((Rejection{"1.0.4", ""}).covers("1.0.4", "anything"));
}

TEST(InstallRefusal, OnlyThePackageManagersShellRefuses) {
  // Only the "deb" kind gets a message. It names apt and ends in a newline; every other kind
  // listed gets nullopt.
  const auto refusal = install_refusal("deb");
  ASSERT_TRUE(refusal);
  EXPECT_NE(refusal->find("apt"), std::string::npos) << *refusal;
  EXPECT_EQ(refusal->back(), '\n');
  for (const char* kind : {"unknown", "appimage", "nsis"}) EXPECT_EQ(install_refusal(kind), std::nullopt) << kind;
}

TEST_F(InstallRootTest, RollBackMakesThePreviousVersionCurrentAndRejectsTheFailedOne) {
  ASSERT_TRUE(add_from_zip("1.0.3", program_folder_zip()));
  ASSERT_TRUE(add_from_zip("1.0.4", program_folder_zip()));
  ASSERT_TRUE(root_.switch_current("1.0.4"));
  // The pid and the "sig" text are arbitrary. The record is written and read back unchanged before
  // the roll-back.
  const ProbationRecord record{"1.0.4", "1.0.3", ProbationRecord::Stage::Started, 4242, signature_fingerprint("sig"), {}};
  ASSERT_TRUE(write_probation(root_, record));
  EXPECT_EQ(read_probation(root_), record);

  // roll_back makes the previous version current, records a rejection with the failed version's
  // fingerprint, clears the probation record and removes the failed version's folder.
  ASSERT_TRUE(roll_back(root_, record));
  EXPECT_EQ(root_.current_version(), "1.0.3");
  EXPECT_EQ(read_rejection(root_), (Rejection{"1.0.4", signature_fingerprint("sig")}));
  EXPECT_EQ(read_probation(root_), std::nullopt);
  EXPECT_EQ(versions(), Strings{"1.0.3"});

  // Without the previous version there is nothing to go back to, and nothing changes.
  const ProbationRecord orphan{"1.0.3", "1.0.1", ProbationRecord::Stage::Started, 1, {}, {}};
  EXPECT_FALSE(roll_back(root_, orphan));
  EXPECT_EQ(root_.current_version(), "1.0.3");
}

TEST(ProbationRecordText, RoundTripsAndRefusesWhatItDidNotWrite) {
  const ProbationRecord record{"1.0.4-rc.1", "1.0.3", ProbationRecord::Stage::Installed, 0, {}, {}};
  // One `key value` line per field. The two trailing string fields are left out when empty.
  EXPECT_EQ(format_probation(record), "version 1.0.4-rc.1\nprevious 1.0.3\nstage installed\npid 0\n");
  EXPECT_EQ(parse_probation(format_probation(record)), record);
  const ProbationRecord signed_record{"1.0.4", "1.0.3", ProbationRecord::Stage::Started, 7, std::string(64, 'a'),
                                      "0b6e3a57-6c1e-4a61-9d0e-2f0f4b0a9c11"};
  EXPECT_EQ(parse_probation(format_probation(signed_record)), signed_record);
  // The signature line holds "zz" instead of a 64-character fingerprint, so the whole record is
  // refused.
  EXPECT_EQ(parse_probation("version 1.0.4\nprevious 1.0.3\nstage started\npid 1\nsignature zz\n"), std::nullopt);
  // Each string breaks the format somehow: empty text, lines missing, a version containing `..`,
  // an unknown stage, an unknown `uid` key, or a non-numeric pid. Any of these yields nullopt for
  // the whole record.
  for (const char* bad : {"", "version 1.0.4\nprevious 1.0.3\n", "version ../x\nprevious 1.0.3\nstage started\n",
                          "version 1.0.4\nprevious 1.0.3\nstage maybe\n", "version 1.0.4\nprevious 1.0.3\nstage started\nuid 0\n",
                          "version 1.0.4\nprevious 1.0.3\nstage started\npid x\n"})
    EXPECT_EQ(parse_probation(bad), std::nullopt) << bad;
}

struct LauncherCase {
  std::string name;
  bool on_probation;
  bool new_shell_loads;
  // First stdout line printed by whichever shell ran: "<version> a b", or empty when nothing
  // reached stdout.
  std::string started;
};

// The launcher run by sh against a root whose shells say which version they are.
TEST(Launcher, FallsBackToThePreviousVersionOnlyWhileANewOneOnProbationCannotRun) {
  // Only on probation does the launcher first run the current shell's `--self-check`; if that
  // fails, it starts the previous version. A settled version is exec'd directly, so a broken one
  // writes only to stderr (discarded) and `started` stays empty.
  const LauncherCase cases[] = {
      {"settled, loads", false, true, "1.0.3 a b"},
      {"on probation, loads", true, true, "1.0.3 a b"},
      {"on probation, cannot load", true, false, "1.0.2 a b"},
      // A version that once reached its main window is started without a check.
      {"settled, cannot load", false, false, ""},
  };
  for (const auto& c : cases) {
    ScratchFolder scratch;
    // A root name containing a space and an apostrophe checks the launcher's shell quoting end to
    // end.
    const InstallRoot root(scratch.path() / "zelmo pos's");
    for (const std::string version : {"1.0.2", "1.0.3"}) {
      fs::create_directories(root.version_folder(version));
      // Only the 1.0.3 shell is broken. It exits 127 before printing, for any argument,
      // `--self-check` included.
      const bool broken = version == "1.0.3" && !c.new_shell_loads;
      std::ofstream(root.version_folder(version) / "zelmo-pos")
          << "#!/bin/sh\n"
          << (broken ? "echo 'cannot load libx.so.9' >&2; exit 127\n" : "[ \"$1\" = --self-check ] && exit 0\n")
          << "echo " << version << " \"$@\"\n";
      fs::permissions(root.version_folder(version) / "zelmo-pos", fs::perms::owner_all);
    }
    ASSERT_TRUE(root.switch_current("1.0.3"));
    if (c.on_probation) {
      ASSERT_TRUE(write_probation(root, ProbationRecord{"1.0.3", "1.0.2", ProbationRecord::Stage::Started, 1, {}, {}}));
    }
    const auto launcher = scratch.path() / "launcher";
    std::ofstream(launcher) << launcher_script(root.path());
    const auto output = scratch.path() / "output";
    // stderr is discarded. The extra arguments `a b` check that the launcher forwards "$@".
    const std::string command = "sh '" + launcher.string() + "' a b >'" + output.string() + "' 2>/dev/null";
    (void)std::system(command.c_str());
    std::ifstream read(output);
    std::string started;
    std::getline(read, started);
    EXPECT_EQ(started, c.started) << c.name;
  }
}

TEST(DesktopIntegrationText, PathsSurviveQuoting) {
  const auto launcher = launcher_script("/home/ana/.local/share/zelmo-pos");
  EXPECT_TRUE(launcher.starts_with("#!/bin/sh\n")) << launcher;
  EXPECT_NE(launcher.find("\nroot='/home/ana/.local/share/zelmo-pos'\n"), std::string::npos) << launcher;
  EXPECT_TRUE(launcher.ends_with("\nexec \"$root/current/zelmo-pos\" \"$@\"\n")) << launcher;
  // An apostrophe inside the single-quoted root is written as '\'' (close quote, escaped
  // apostrophe, reopen).
  EXPECT_NE(launcher_script("/home/o'neil/x").find("\nroot='/home/o'\\''neil/x'\n"), std::string::npos);
  EXPECT_EQ(desktop_exec_argument("/home/ana/.local/bin/zelmo-pos"), "\"/home/ana/.local/bin/zelmo-pos\"");
  // Inside double quotes, `$`, `"` and backslash each get a backslash, then every backslash is
  // doubled, and `%` is doubled. So `$` becomes `\\$`, `"` becomes `\\"`, one backslash becomes
  // four, and `%1` becomes `%%1`.
  EXPECT_EQ(desktop_exec_argument("/h/a b/$x%1\"q\\"), "\"/h/a b/\\\\$x%%1\\\\\"q\\\\\\\\\"");

  const auto entry = desktop_entry("[Desktop Entry]\nName=Zelmo POS\nExec=zelmo-pos\nTryExec=zelmo-pos\n", "/l/zelmo-pos");
  // Exec gets the quoted argument and TryExec the bare path. Every other line of the template is
  // kept as is.
  EXPECT_EQ(entry, "[Desktop Entry]\nName=Zelmo POS\nExec=\"/l/zelmo-pos\"\nTryExec=/l/zelmo-pos\n");
  // An empty template still gets an Exec line.
  EXPECT_NE(desktop_entry("", "/l/zelmo-pos").find("\nExec=\"/l/zelmo-pos\"\n"), std::string::npos);
}

}  // namespace
}  // namespace zelmo::update::per_user
