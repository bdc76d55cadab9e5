/*
 * Tests parse_semver, writing back with text(), exact error messages, and ordering.
 * compare_versions orders by precedence and then by build metadata; compare_precedence ignores
 * build metadata. The helper v parses and records a failure instead of stopping the test.
 */
#include "update/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmo::update {
namespace {

config::SemanticVersion v(std::string_view text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  // On a parse failure the test goes on with a default-constructed version.
  return parsed.value_or(config::SemanticVersion{});
}

TEST(Semver, ParsesAndWritesBackTheNormalForm) {
  // 18446744073709551615 is 2^64 − 1, the largest major accepted; one more overflows in the next
  // test.
  const std::string_view cases[] = {"1.0.2", "0.0.0", "10.20.30", "1.0.2-beta", "1.0.2-beta.1+build.5",
                                    "1.0.2+001", "1.0.0-0A.is.legal", "1.0.0-x-y-z.--",
                                    "18446744073709551615.0.0"};
  for (std::string_view text : cases) EXPECT_EQ(v(text).text(), text);
  const auto full = v("2.3.4-rc.1+exp.sha.5114f85");
  EXPECT_EQ(full.major, 2u);
  EXPECT_EQ(full.minor, 3u);
  EXPECT_EQ(full.patch, 4u);
  EXPECT_EQ(full.pre, "rc.1");
  EXPECT_EQ(full.build, "exp.sha.5114f85");
}

TEST(Semver, RefusesWhatIsNotAVersion) {
  struct Case {
    std::string_view text;
    std::string_view message;
  };
  const Case cases[] = {
      {"", "empty string, expected a semver version"},
      {"1.0", "unexpected end of input while parsing patch version number"},
      {"1", "unexpected end of input while parsing minor version number"},
      {"abc", "unexpected character 'a' while parsing major version number"},
      {"1.0.", "unexpected end of input while parsing patch version number"},
      {"01.0.0", "invalid leading zero in major version number"},
      {"1.00.0", "invalid leading zero in minor version number"},
      {"1.0.0-01", "invalid leading zero in pre-release identifier"},
      {"1.0.0-", "empty identifier segment in pre-release identifier"},
      {"1.0.0-a..b", "empty identifier segment in pre-release identifier"},
      {"1.0.0+", "empty identifier segment in build metadata"},
      {"1.0.0 ", "unexpected character ' ' after patch version number"},
      {"1.0.0.0", "unexpected character '.' after patch version number"},
      {"v1.0.0", "unexpected character 'v' while parsing major version number"},
      {"18446744073709551616.0.0", "value of major version number exceeds u64::MAX"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semver(c.text);
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error(), c.message) << c.text;
  }
}

// Each list is in strictly ascending order.
void expect_ascending(const std::vector<std::string_view>& versions) {
  for (std::size_t i = 0; i < versions.size(); ++i) {
    for (std::size_t j = 0; j < versions.size(); ++j) {
      // Compares every ordered pair, the diagonal included, and expects the same result as
      // comparing the indexes. This checks strict order, antisymmetry and equality with itself at
      // once.
      const auto order = compare_versions(v(versions[i]), v(versions[j]));
      EXPECT_EQ(order, i <=> j) << versions[i] << " vs " << versions[j];
    }
  }
}

TEST(Semver, PrecedenceFollowsTheRules) {
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                    "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.1.0", "2.0.0", "10.0.0"});
  // Numeric identifiers rank below alphanumeric ones; hyphens sort as ASCII.
  expect_ascending({"1.0.0-1", "1.0.0-9", "1.0.0-10", "1.0.0-99999999999999999999999", "1.0.0--", "1.0.0-A",
                    "1.0.0-a"});
}

TEST(Semver, BuildMetadataDecidesWhenPrecedenceIsEqual) {
  // None below any; numbers as numbers; equal numbers: more digits higher; digits below
  // other identifiers; ASCII otherwise; a prefix list below the longer one.
  expect_ascending({"1.0.2", "1.0.2+0", "1.0.2+1", "1.0.2+01", "1.0.2+2", "1.0.2+10", "1.0.2+10.a",
                    "1.0.2+10.a.0", "1.0.2+A", "1.0.2+a", "1.0.2+b7"});
  // Precedence ignores build metadata, so +1 and +2 tie here while compare_versions orders them.
  EXPECT_EQ(compare_precedence(v("1.0.2+1"), v("1.0.2+2")), std::strong_ordering::equal);
  EXPECT_EQ(compare_build_metadata("", ""), std::strong_ordering::equal);
  // Same numeric value; the form with more digits ranks higher.
  EXPECT_EQ(compare_build_metadata("007", "7"), std::strong_ordering::greater);
}

TEST(Semver, NewerDecisionAgainstTheShellsVersion) {
  const auto current = v("1.0.2");
  struct Case {
    std::string_view manifest;
    bool newer;
  };
  // compare_versions counts build metadata, so 1.0.2+build5 is newer than 1.0.2. A pre-release of
  // the same numbers (1.0.2-beta) is older, while 1.1.0-rc.1 is newer.
  const Case cases[] = {{"1.0.2", false},      {"1.0.3", true},       {"1.0.2+build5", true}, {"1.0.2-beta", false},
                        {"1.0.1", false},      {"0.9.9+99", false},   {"1.1.0-rc.1", true},   {"2.0.0", true}};
  for (const auto& c : cases) {
    EXPECT_EQ(compare_versions(v(c.manifest), current) > 0, c.newer) << c.manifest;
  }
}

}  // namespace
}  // namespace zelmo::update
