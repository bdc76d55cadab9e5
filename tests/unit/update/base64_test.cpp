#include "update/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmo::update {
namespace {

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(Base64, DecodesCanonicalText) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  const Case cases[] = {
      {"", ""},
      {"Zg==", "f"},
      {"Zm8=", "fo"},
      {"Zm9v", "foo"},
      {"Zm9vYmFy", "foobar"},
      {"+/+/", "\xFB\xFF\xBF"},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_TRUE(decoded) << c.text << ": " << decoded.error().message;
    EXPECT_EQ(as_text(*decoded), c.expected) << c.text;
  }
}

TEST(Base64, ReportsEachFaultWithItsMessage) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      // Position and byte value of the first symbol outside the alphabet.
      {"Zm9v*mFy", "Invalid symbol 42, offset 4."},
      {"Zm9v YmFy", "Invalid symbol 32, offset 4."},
      {"Zm9-", "Invalid symbol 45, offset 3."},  // URL-safe alphabet is not ours
      {"Zm9v\n", "Invalid symbol 10, offset 4."},
      // A symbol after the padding started.
      {"Zg=a", "Invalid symbol 97, offset 3."},
      {"Zg=\xC3\xA9", "Invalid symbol 195, offset 3."},
      // One symbol cannot carry a byte.
      {"Z", "Invalid input length: 1"},
      {"Zm9vY", "Invalid input length: 5"},
      {"Zm9vY===", "Invalid input length: 5"},
      // Padding must complete the last quantum exactly.
      {"Zg", "Invalid padding"},
      {"Zg=", "Invalid padding"},
      {"Zm8", "Invalid padding"},
      {"Zm9v=", "Invalid padding"},
      {"Zm8==", "Invalid padding"},
      {"====", "Invalid padding"},
      // Bits beyond the last byte must be zero.
      {"Zh==", "Invalid last symbol 104, offset 1."},
      {"Zm9=", "Invalid last symbol 57, offset 2."},
  };
  for (const auto& c : cases) {
    const auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded) << c.text;
    EXPECT_EQ(decoded.error().kind, UpdateErrorKind::Base64) << c.text;
    EXPECT_EQ(decoded.error().message, c.message) << c.text;
  }
}

}  // namespace
}  // namespace zelmo::update
