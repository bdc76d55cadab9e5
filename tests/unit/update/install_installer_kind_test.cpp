/*
 * Table-driven checks that detect_installer_kind tells a package's kind from its leading bytes
 * alone, and that installer_file_name builds the download name from product, version and kind.
 * Each KindCase row becomes one parameterised test named after its name field. Rows with no
 * expected kind must fail with InvalidBinaryFormat and the fixed message. Truncated forms of
 * accepted headers sit next to them to pin the shortest input each kind accepts.
 */
#include "update/installer_kind.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelmo::update {
namespace {

struct KindCase {
  std::string name;
  std::vector<std::uint8_t> bytes;
  std::optional<InstallerKind> expected;  // none: refused
};

// A literal is read through string_view only up to its first NUL, so "MZ\x90\x00" gives three
// bytes and "mz\0\0" gives two.
std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

class InstallerKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(InstallerKindTest, IsToldFromTheFirstBytes) {
  const auto& c = GetParam();
  const auto kind = detect_installer_kind(c.bytes);
  if (c.expected) {
    // The streamed message is built only when the assertion fails, that is when kind holds an
    // error, so calling error() there is valid.
    ASSERT_TRUE(kind.has_value()) << kind.error().message;
    EXPECT_EQ(*kind, *c.expected);
  } else {
    ASSERT_FALSE(kind.has_value());
    EXPECT_EQ(kind.error().kind, UpdateErrorKind::InvalidBinaryFormat);
    EXPECT_EQ(kind.error().message, "invalid updater binary format");
  }
}

const std::vector<std::uint8_t> MSI_MAGIC{0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// The lambda names each instance after its row, for example Table/InstallerKindTest.MsiCut, so row
// names must stay unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, InstallerKindTest,
    ::testing::Values(
        KindCase{"ZipLocalHeader", {0x50, 0x4B, 0x03, 0x04}, InstallerKind::Zip},
        KindCase{"ZipEmptyArchive", {0x50, 0x4B, 0x05, 0x06, 0, 0}, InstallerKind::Zip},
        KindCase{"ZipSpanned", {0x50, 0x4B, 0x07, 0x08}, InstallerKind::Zip},
        KindCase{"ZipSpannedMarker", {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03, 0x04}, InstallerKind::Zip},
        KindCase{"ZipSpannedMarkerCut", {0x50, 0x4B, 0x30, 0x30, 0x50, 0x4B, 0x03}, std::nullopt},
        KindCase{"ZipThreeBytes", {0x50, 0x4B, 0x03}, std::nullopt},
        KindCase{"Executable", bytes_of("MZ\x90\x00"), InstallerKind::Nsis},
        KindCase{"ExecutableTwoBytes", bytes_of("MZ"), InstallerKind::Nsis},
        KindCase{"Msi", MSI_MAGIC, InstallerKind::Msi},
        KindCase{"MsiCut", {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A}, std::nullopt},
        KindCase{"OneByte", bytes_of("M"), std::nullopt},
        KindCase{"Empty", {}, std::nullopt},
        KindCase{"Pdf", bytes_of("%PDF-1.7\n"), std::nullopt},
        KindCase{"LowerCaseMz", bytes_of("mz\0\0"), std::nullopt}),
    [](const auto& test_case) { return test_case.param.name; });

TEST(InstallerFileName, NamesProductVersionAndKind) {
  // Only the extension follows the kind; the product name with its space and a pre-release version
  // pass through unchanged.
  EXPECT_EQ(installer_file_name("Zelmo POS", "1.0.3", InstallerKind::Nsis), "Zelmo POS-1.0.3-installer.exe");
  EXPECT_EQ(installer_file_name("Zelmo POS", "1.0.3-rc.1", InstallerKind::Msi), "Zelmo POS-1.0.3-rc.1-installer.msi");
}

}  // namespace
}  // namespace zelmo::update
