/*
 * Checks that `make_installer_kind_record` lays out the tag followed by a fixed-size kind field,
 * and that any text is cut so the field's last byte stays NUL.
 */
#include "config/installer_kind_record.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace zelmo::config {
namespace {

// Reads the field only up to its first NUL, so the padding is not compared.
std::string field_text(const InstallerKindRecord& record) {
  return std::string(record.kind, std::string_view(record.kind, INSTALLER_KIND_FIELD_SIZE).find('\0'));
}

TEST(InstallerKindRecord, StartsWithTheTagTheFileIsSearchedFor) {
  constexpr InstallerKindRecord record = make_installer_kind_record("deb");
  EXPECT_EQ(std::string_view(record.tag, sizeof record.tag), INSTALLER_KIND_RECORD_TAG);
  // The size being exactly tag plus field shows that nothing else sits in the record.
  EXPECT_EQ(sizeof record, INSTALLER_KIND_RECORD_TAG.size() + INSTALLER_KIND_FIELD_SIZE);
  EXPECT_EQ(field_text(record), "deb");
}

TEST(InstallerKindRecord, FieldKeepsItsLastByteNulWhateverTheText) {
  // With a field of N bytes, N−1 characters plus the NUL fill it exactly. Adding "extra" still
  // yields those N−1 characters.
  const std::string longest(INSTALLER_KIND_FIELD_SIZE - 1, 'k');
  const InstallerKindRecord fits = make_installer_kind_record(longest);
  EXPECT_EQ(field_text(fits), longest);
  const InstallerKindRecord cut = make_installer_kind_record(longest + "extra");
  EXPECT_EQ(field_text(cut), longest);
  EXPECT_EQ(cut.kind[INSTALLER_KIND_FIELD_SIZE - 1], '\0');
  EXPECT_EQ(field_text(make_installer_kind_record("")), "");
}

}  // namespace
}  // namespace zelmo::config
