// The signed trusted comment against the offered version and file.
#include "update/verify/signed_release.hpp"

#include <gtest/gtest.h>

#include <ostream>

namespace zelmo::update {
namespace {

constexpr std::string_view ARCHIVE_URL =
    "https://actualizaciones.zelmo.example/descargas/zelmo-pos/zelmo-pos-1.0.9-linux-x86_64.zip";
constexpr std::string_view INSTALLER_URL =
    "https://actualizaciones.zelmo.example/descargas/zelmo-pos/Zelmo%20POS-1.0.9-setup.exe?canal=estable#x";

struct BindingCase {
  std::string what;
  std::string comment;
  std::string_view url;
  SignedPackageForm form;
  std::string message;  // empty: accepted
};

void PrintTo(const BindingCase& binding_case, std::ostream* out) { *out << binding_case.what; }

class SignedReleaseBinding : public ::testing::TestWithParam<BindingCase> {};

TEST_P(SignedReleaseBinding, CommentMustNameTheOfferedVersionAndFile) {
  const auto& c = GetParam();
  const auto checked = check_signed_release(c.comment, "1.0.9", c.url, c.form);
  if (c.message.empty()) {
    EXPECT_TRUE(checked) << checked.error().message;
  } else {
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, UpdateErrorKind::ReleaseMismatch);
    EXPECT_EQ(checked.error().message, c.message);
  }
}

constexpr auto FOLDER = SignedPackageForm::ProgramFolder;
constexpr auto INSTALLER = SignedPackageForm::Installer;
const std::string NO_RELEASE = "The signature's trusted comment names no release of zelmo-pos";

INSTANTIATE_TEST_SUITE_P(
    Table, SignedReleaseBinding,
    ::testing::Values(
        BindingCase{"archive of the offered release", "zelmo-pos 1.0.9 zelmo-pos-1.0.9-linux-x86_64.zip", ARCHIVE_URL,
                    FOLDER, ""},
        BindingCase{"older archive offered as 1.0.9", "zelmo-pos 1.0.2 zelmo-pos-1.0.2-linux-x86_64.zip", ARCHIVE_URL,
                    FOLDER, "The signature was made for version 1.0.2, not for the offered version 1.0.9"},
        BindingCase{"same version, another platform's file", "zelmo-pos 1.0.9 Zelmo POS-1.0.9-setup.exe", ARCHIVE_URL,
                    FOLDER,
                    "The signature was made for the file Zelmo POS-1.0.9-setup.exe, not for the offered file "
                    "zelmo-pos-1.0.9-linux-x86_64.zip"},
        BindingCase{"build metadata is part of the version", "zelmo-pos 1.0.9+2 zelmo-pos-1.0.9-linux-x86_64.zip",
                    ARCHIVE_URL, FOLDER,
                    "The signature was made for version 1.0.9+2, not for the offered version 1.0.9"},
        BindingCase{"minisign's own comment on an archive",
                    "timestamp:1765872000\tfile:zelmo-pos-1.0.9-linux-x86_64.zip\thashed", ARCHIVE_URL, FOLDER,
                    NO_RELEASE},
        BindingCase{"empty comment on an archive", "", ARCHIVE_URL, FOLDER, NO_RELEASE},
        BindingCase{"another product's word", "zelmo-posx 1.0.9 zelmo-pos-1.0.9-linux-x86_64.zip", ARCHIVE_URL, FOLDER,
                    NO_RELEASE},
        BindingCase{"no file named", "zelmo-pos 1.0.9", ARCHIVE_URL, FOLDER, NO_RELEASE},
        BindingCase{"no semantic version", "zelmo-pos 1.0 zelmo-pos-1.0.9-linux-x86_64.zip", ARCHIVE_URL, FOLDER,
                    NO_RELEASE},
        BindingCase{"installer in our form, file with a space and a query in the URL",
                    "zelmo-pos 1.0.9 Zelmo POS-1.0.9-setup.exe", INSTALLER_URL, INSTALLER, ""},
        BindingCase{"older installer in our form", "zelmo-pos 1.0.2 Zelmo POS-1.0.9-setup.exe", INSTALLER_URL,
                    INSTALLER, "The signature was made for version 1.0.2, not for the offered version 1.0.9"},
        BindingCase{"installer in our form that is broken", "zelmo-pos 1.0.9", INSTALLER_URL, INSTALLER, NO_RELEASE},
        BindingCase{"installer signed by the vendor's own step", "Zelmo Installer Signing 2026-12 build 4471",
                    INSTALLER_URL, INSTALLER, ""},
        BindingCase{"installer with minisign's own comment", "timestamp:1765872000\tfile:setup.exe\thashed",
                    INSTALLER_URL, INSTALLER, ""}),
    [](const ::testing::TestParamInfo<BindingCase>& row) { return "case" + std::to_string(row.index); });

TEST(SignedRelease, ReadsTheReleaseHelpersComment) {
  const auto release = read_release_comment("zelmo-pos 1.0.3-beta.1 Zelmo POS-1.0.3-beta.1-setup.exe");
  ASSERT_TRUE(release);
  EXPECT_EQ(release->version, "1.0.3-beta.1");
  EXPECT_EQ(release->file_name, "Zelmo POS-1.0.3-beta.1-setup.exe");
}

TEST(SignedRelease, FileNameOfTheUrl) {
  EXPECT_EQ(url_file_name(INSTALLER_URL), "Zelmo POS-1.0.9-setup.exe");
  EXPECT_EQ(url_file_name(ARCHIVE_URL), "zelmo-pos-1.0.9-linux-x86_64.zip");
  EXPECT_EQ(url_file_name("https://host:8443/a/b%2Fc.zip"), "b/c.zip");
  EXPECT_EQ(url_file_name("https://host/a/100%.zip"), "100%.zip");
  EXPECT_EQ(url_file_name("https://host"), "");
  EXPECT_EQ(url_file_name("https://host?x=/y.zip"), "");
}

}  // namespace
}  // namespace zelmo::update
