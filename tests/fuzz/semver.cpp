// Semantic versions: the parser, its text form and the order. The input holds two version
// texts separated by a line feed. A parsed version writes back exactly the text it came
// from and parses again to the same version; the order is antisymmetric and reflexive.

#include "driver/fuzz_target.hpp"
#include "update/semver.hpp"

#include <optional>
#include <vector>

namespace {

using zelmo::config::SemanticVersion;

bool same(const SemanticVersion& a, const SemanticVersion& b) {
  return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.pre == b.pre && a.build == b.build;
}

std::optional<SemanticVersion> parse_checked(std::string_view text) {
  auto version = zelmo::update::parse_semver(text);
  if (!version) {
    FUZZ_REQUIRE(!version.error().empty());
    return std::nullopt;
  }
  const std::string written = version->text();
  FUZZ_REQUIRE(written == text);
  const auto again = zelmo::update::parse_semver(written);
  FUZZ_REQUIRE(again.has_value());
  FUZZ_REQUIRE(same(*again, *version));
  FUZZ_REQUIRE(zelmo::update::compare_versions(*version, *again) == 0);
  return std::move(*version);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zelmo::update;
  std::vector<std::string_view> texts;
  zelmo::fuzz::split_input(zelmo::fuzz::as_text(data, size), '\n', 2, texts);
  std::vector<SemanticVersion> versions;
  for (const auto text : texts) {
    if (auto version = parse_checked(text)) versions.push_back(std::move(*version));
  }
  // Build metadata on its own, as the order compares it.
  if (texts.size() == 2) {
    FUZZ_REQUIRE(compare_build_metadata(texts[0], texts[1]) == (0 <=> compare_build_metadata(texts[1], texts[0])));
  }
  if (versions.size() == 2) {
    const auto& a = versions[0];
    const auto& b = versions[1];
    FUZZ_REQUIRE(compare_precedence(a, b) == (0 <=> compare_precedence(b, a)));
    FUZZ_REQUIRE(compare_versions(a, b) == (0 <=> compare_versions(b, a)));
    // Versions that differ only in build metadata have equal precedence.
    if (compare_precedence(a, b) != 0) FUZZ_REQUIRE(compare_versions(a, b) == compare_precedence(a, b));
    FUZZ_REQUIRE((compare_versions(a, b) == 0) == same(a, b));
  }
  return 0;
}
