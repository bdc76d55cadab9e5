/*
 * Exercises extract_zip_package and find_extracted_installer on archives built by ZipBuilder.
 * Extraction goes into an "out" folder inside a ScratchFolder, and the scratch folder's full
 * sorted tree is compared afterwards to catch any write outside it. The tests check installer
 * discovery by top-level name and extension, refusal of path-traversal and absolute entry names
 * before any write, zip_entry_components' normalisation, corrupt-archive errors, and that a
 * symlinked directory on an entry's path is not written through.
 */
#include "update/zip_package.hpp"

#include "install_scratch_folder.hpp"
#include "install_zip_builder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zelmo::update {
namespace {

using testing::ScratchFolder;
using testing::ZipBuilder;
using Strings = std::vector<std::string>;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The extraction folder lives one level below the scratch folder, so anything written
// next to it (or higher up) by a hostile entry would show in the scratch folder's tree.
class ZipExtraction : public ::testing::Test {
 protected:
  // ScratchFolder is made during fixture construction, before SetUp, so its path exists when "out"
  // is created.
  void SetUp() override { std::filesystem::create_directory(folder()); }
  std::filesystem::path folder() const { return scratch_.path() / "out"; }
  UpdateResult<void> extract(const ZipBuilder& zip) { return extract_zip_package(zip.build(), folder()); }

  ScratchFolder scratch_;
};

TEST_F(ZipExtraction, TopLevelExecutableIsTheInstaller) {
  ASSERT_TRUE(extract(ZipBuilder().add("readme.txt", "hola").add("setup.exe", "MZ installer")));
  EXPECT_EQ(scratch_.tree(), (Strings{"out", "out/readme.txt", "out/setup.exe"}));
  EXPECT_EQ(read_text(folder() / "setup.exe"), "MZ installer");
  const auto found = find_extracted_installer(folder());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->path, folder() / "setup.exe");
  // A top-level .exe is reported as InstallerKind::Nsis; readme.txt beside it does not get in the
  // way.
  EXPECT_EQ(found->kind, InstallerKind::Nsis);
}

TEST_F(ZipExtraction, TopLevelMsiPackage) {
  ASSERT_TRUE(extract(ZipBuilder().add("docs/", "").add("docs/guide.exe", "x").add("Zelmo.msi", "msi")));
  const auto found = find_extracted_installer(folder());
  ASSERT_TRUE(found) << found.error().message;
  EXPECT_EQ(found->path, folder() / "Zelmo.msi");
  EXPECT_EQ(found->kind, InstallerKind::Msi);
}

TEST_F(ZipExtraction, NoTopLevelInstallerIsReported) {
  // Every archive extracts fine but holds no usable installer: one only in a subfolder, an
  // upper-case or mixed-case extension, a .exe.txt suffix, a directory named setup.exe, or a bare
  // ".exe".
  for (const auto& zip : {ZipBuilder().add("sub/setup.exe", "MZ"), ZipBuilder().add("SETUP.EXE", "MZ"),
                          ZipBuilder().add("setup.Msi", "x").add("setup.exe.txt", "x"),
                          ZipBuilder().add("setup.exe/", "").add("setup.exe/inner", "x"),
                          ZipBuilder().add(".exe", "x")}) {
    // The output folder is emptied between cases so files from an earlier archive cannot be found
    // by a later check.
    std::filesystem::remove_all(folder());
    std::filesystem::create_directory(folder());
    ASSERT_TRUE(extract(zip));
    const auto found = find_extracted_installer(folder());
    // The streamed path is only evaluated when the assertion fails, which is exactly when found
    // holds a value.
    ASSERT_FALSE(found) << found->path;
    EXPECT_EQ(found.error().kind, UpdateErrorKind::BinaryNotFoundInArchive);
    EXPECT_EQ(found.error().message, "binary for the current target not found in the archive");
  }
}

class HostileEntryName : public ZipExtraction, public ::testing::WithParamInterface<std::string> {};

TEST_P(HostileEntryName, IsRefusedAndNothingIsWritten) {
  // A harmless entry first: hostile names are caught before anything is written at all.
  const auto extracted = extract(ZipBuilder().add("setup.exe", "MZ").add(GetParam(), "pwned"));
  ASSERT_FALSE(extracted);
  EXPECT_EQ(extracted.error().kind, UpdateErrorKind::Archive);
  EXPECT_TRUE(extracted.error().message.starts_with("invalid Zip archive: ")) << extracted.error().message;
  // A tree of just "out" shows even the harmless setup.exe listed before the hostile name was
  // never written.
  EXPECT_EQ(scratch_.tree(), Strings{"out"});
}

// Parent steps with slash and backslash, absolute Unix paths, a leading backslash, drive-relative
// and drive-absolute forms, and a UNC-style path.
INSTANTIATE_TEST_SUITE_P(Traversal, HostileEntryName,
                         ::testing::Values("../evil.exe", "a/../../evil.exe", "a/b/../../../evil.exe", "..",
                                           "../", "..\\evil.exe", "a\\..\\..\\evil.exe", "/tmp/evil.exe",
                                           "\\evil.exe", "C:evil.exe", "c:\\evil.exe", "//server/share/x"));

TEST(ZipEntryComponents, CleanNamesKeepTheirFolders) {
  EXPECT_EQ(zip_entry_components("setup.exe").value(), Strings{"setup.exe"});
  // Empty and "." components are dropped, so "./a//b/./c.txt" gives a, b, c.txt; a trailing slash
  // adds nothing.
  EXPECT_EQ(zip_entry_components("./a//b/./c.txt").value(), (Strings{"a", "b", "c.txt"}));
  EXPECT_EQ(zip_entry_components("a\\b.exe").value(), (Strings{"a", "b.exe"}));
  EXPECT_EQ(zip_entry_components("dir/").value(), Strings{"dir"});
  EXPECT_EQ(zip_entry_components("./").value(), Strings{});
  // Dots count as ".." only when they form the whole component; "a..b" and "..c" are ordinary
  // names.
  EXPECT_EQ(zip_entry_components("a..b/..c").value(), (Strings{"a..b", "..c"}));
}

TEST_F(ZipExtraction, CorruptArchivesGiveArchiveMessages) {
  auto truncated = ZipBuilder().add("setup.exe", "MZ installer").build();
  // Dropping the last 10 bytes cuts into the 22-byte end-of-central-directory record.
  truncated.resize(truncated.size() - 10);
  auto result = extract_zip_package(truncated, folder());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("invalid Zip archive: ")) << result.error().message;

  auto bad_crc = ZipBuilder().add("setup.exe", "MZ installer").build();
  // Offset 42 = 30-byte local header + 9-byte name "setup.exe" + 3, the fourth content byte;
  // flipping its low bit breaks the stored CRC.
  bad_crc[30 + 9 + 3] ^= 0x01;  // a byte of the entry's content, after its local header and name
  result = extract_zip_package(bad_crc, folder());
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().message.starts_with("invalid Zip archive: ")) << result.error().message;
}

TEST_F(ZipExtraction, SymbolicLinkOnTheWayIsNotFollowed) {
  std::filesystem::create_directory(scratch_.path() / "elsewhere");
  // out/sub is a symlink to a sibling of out, so following it would place evil.exe outside the
  // extraction folder.
  std::filesystem::create_directory_symlink(scratch_.path() / "elsewhere", folder() / "sub");
  const auto result = extract(ZipBuilder().add("sub/evil.exe", "MZ"));
  ASSERT_FALSE(result);
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "elsewhere" / "evil.exe"));
}

}  // namespace
}  // namespace zelmo::update
