/*
 * Tests the update manifest pipeline with exact error messages. decode_manifest_body turns raw
 * text into a JSON document, refusing non-JSON, invalid UTF-8 and over-deep nesting.
 * read_update_manifest then checks the version, the optional notes and pub_date, and either a
 * top-level url and signature or a "platforms" map. select_package picks a package by trying
 * platform keys in order. is_rfc3339_date_time and target_platform_keys are checked on their own.
 */
#include "update/build_target.hpp"
#include "update/manifest.hpp"
#include "update/rfc3339.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

namespace zelmo::update {
namespace {

using json = nlohmann::json;

// Order matters: the installer-specific key comes first, so it wins over the generic key when both
// are present.
const std::vector<std::string> WINDOWS_KEYS = {"windows-x86_64-nsis", "windows-x86_64"};

// Chains decoding and reading, passing a decode failure through unchanged.
UpdateResult<UpdateManifest> read(std::string_view body) {
  auto document = decode_manifest_body(body);
  if (!document) return std::unexpected(document.error());
  return read_update_manifest(std::move(*document));
}

std::string message_of(const UpdateResult<UpdateManifest>& result) {
  // "(accepted)" stands for success so accepted and refused cases can be compared as one string.
  return result ? "(accepted)" : result.error().message;
}

TEST(Manifest, VersionIsReadWithLeadingVsRemoved) {
  struct Case {
    std::string_view version_json;
    std::string_view outcome;  // the version written back, or the refusal
  };
  // Any number of lower-case leading v's are stripped, but an upper-case V is refused; pre-release
  // and build parts are kept; a JSON null counts as a missing version.
  const Case cases[] = {
      {R"("1.0.3")", "1.0.3"},
      {R"("v1.0.3")", "1.0.3"},
      {R"("vv1.0.3")", "1.0.3"},
      {R"("v1.3.0-beta.2+b7")", "1.3.0-beta.2+b7"},
      {R"("1.0")", "unexpected end of input while parsing patch version number"},
      {R"("abc")", "unexpected character 'a' while parsing major version number"},
      {R"("V1.0.3")", "unexpected character 'V' while parsing major version number"},
      {R"("")", "empty string, expected a semver version"},
      {R"(103)", "invalid type: integer, expected a string for field `version`"},
      {R"(null)", "missing field `version`"},
  };
  for (const auto& c : cases) {
    // The version is the last member, after a valid url and signature, so only the version can
    // cause a refusal.
    const std::string body = std::string(R"({"url":"https://h/p.exe","signature":"s","version":)") +
                             std::string(c.version_json) + "}";
    const auto manifest = read(body);
    EXPECT_EQ(manifest ? manifest->version.text() : manifest.error().message, c.outcome) << body;
  }
  EXPECT_EQ(message_of(read(R"({"url":"https://h/p.exe","signature":"s"})")), "missing field `version`");
}

TEST(Manifest, OptionalMembersAndTheirTypes) {
  struct Case {
    std::string_view members;
    std::string_view outcome;
  };
  // Both notes and pub_date may be null; pub_date needs an offset but accepts lower-case t and z,
  // fractions, a leap day and second 60; unknown members are ignored however deep.
  const Case cases[] = {
      {R"("notes":"Arreglos","pub_date":"2026-12-16T10:00:00Z")", "(accepted)"},
      {R"("notes":null,"pub_date":null)", "(accepted)"},
      {R"("pub_date":"2026-12-16T10:00:00.250+01:30")", "(accepted)"},
      {R"("pub_date":"2024-02-29t23:59:60z")", "(accepted)"},
      {R"("notes":5)", "invalid type: integer, expected a string for field `notes`"},
      {R"("notes":["a"])", "invalid type: sequence, expected a string for field `notes`"},
      {R"("pub_date":"2026-12-16")",
       "invalid value for field `pub_date`: `2026-12-16` is not an RFC 3339 date-time with an offset"},
      {R"("pub_date":"2026-12-16T10:00:00")",
       "invalid value for field `pub_date`: `2026-12-16T10:00:00` is not an RFC 3339 date-time with an offset"},
      {R"("pub_date":1700000000)", "invalid type: integer, expected a string for field `pub_date`"},
      {R"("unknown_member":{"deep":[1,2,3]})", "(accepted)"},
  };
  for (const auto& c : cases) {
    const std::string body = std::string(R"({"version":"1.0.3","url":"https://h/p.exe","signature":"s",)") +
                             std::string(c.members) + "}";
    EXPECT_EQ(message_of(read(body)), c.outcome) << body;
  }
  const auto with = read(R"({"version":"1.0.3","url":"https://h/p","signature":"s","notes":"N","pub_date":"2026-12-16T10:00:00Z"})");
  ASSERT_TRUE(with);
  EXPECT_EQ(with->notes, "N");
  // pub_date keeps the text exactly as written, not a reformatted value.
  EXPECT_EQ(with->pub_date, "2026-12-16T10:00:00Z");
  const auto without = read(R"({"version":"1.0.3","url":"https://h/p","signature":"s","notes":null})");
  ASSERT_TRUE(without);
  EXPECT_FALSE(without->notes);
  EXPECT_FALSE(without->pub_date);
}

TEST(Manifest, DateTimeForms) {
  // 2000 is a leap year because it divides by 400, and second 60 is allowed; in the invalid list
  // 1900 divides by 100 but not by 400, so 29 February fails.
  const std::string_view valid[] = {"1985-04-12T23:20:50.52Z", "1996-12-19T16:39:57-08:00", "2000-02-29T00:00:00+00:00",
                                    "1990-12-31T23:59:60Z"};
  // Refused: empty text, a space for T, no offset, month 13, hour 24, a dot with no digits, an
  // offset without a colon, a trailing space and a two-digit year.
  const std::string_view invalid[] = {"", "1985-04-12 23:20:50Z", "1985-04-12T23:20:50", "1985-13-12T23:20:50Z",
                                      "1900-02-29T00:00:00Z", "1985-04-12T24:00:00Z", "1985-04-12T23:20:50.Z",
                                      "1985-04-12T23:20:50+0100", "1985-04-12T23:20:50Z ", "85-04-12T23:20:50Z"};
  for (auto text : valid) EXPECT_TRUE(is_rfc3339_date_time(text)) << text;
  for (auto text : invalid) EXPECT_FALSE(is_rfc3339_date_time(text)) << text;
}

TEST(Manifest, SinglePackageForm) {
  struct Case {
    std::string_view body;
    std::string_view outcome;
    UpdateErrorKind kind;
  };
  // url is checked before signature, so a body lacking both reports url; a null signature counts
  // as missing; a relative url is a format error.
  const Case cases[] = {
      {R"({"version":"1.0.3"})", "the `url` field was not set on the updater response", UpdateErrorKind::UrlNotSet},
      {R"({"version":"1.0.3","signature":"s"})", "the `url` field was not set on the updater response",
       UpdateErrorKind::UrlNotSet},
      {R"({"version":"1.0.3","url":"https://h/p.exe"})", "the `signature` field was not set on the updater response",
       UpdateErrorKind::SignatureNotSet},
      {R"({"version":"1.0.3","url":"https://h/p.exe","signature":null})",
       "the `signature` field was not set on the updater response", UpdateErrorKind::SignatureNotSet},
      {R"({"version":"1.0.3","url":"/relative/p.exe","signature":"s"})",
       "invalid value for field `url`: Bad scheme", UpdateErrorKind::ManifestFormat},
      {R"({"version":"1.0.3","url":7,"signature":"s"})", "invalid type: integer, expected a string for field `url`",
       UpdateErrorKind::ManifestFormat},
  };
  for (const auto& c : cases) {
    const auto manifest = read(c.body);
    ASSERT_FALSE(manifest) << c.body;
    EXPECT_EQ(manifest.error().message, c.outcome) << c.body;
    EXPECT_EQ(manifest.error().kind, c.kind) << c.body;
  }
  // The package URL is taken as written, whatever its scheme.
  const auto plain = read(R"({"version":"1.0.3","url":"http://mirror.example/p.exe","signature":"sig"})");
  ASSERT_TRUE(plain);
  // With no platforms member, select_package returns the top-level url and signature for these
  // keys.
  const auto package = select_package(*plain, WINDOWS_KEYS);
  ASSERT_TRUE(package);
  EXPECT_EQ(package->url, "http://mirror.example/p.exe");
  EXPECT_EQ(package->signature, "sig");
}

TEST(Manifest, PerPlatformFormAndPackageSelection) {
  struct Case {
    std::string_view platforms;
    std::string_view chosen_url;  // or the refusal
  };
  // An unselected entry missing its url still refuses the body; when no key matches, the message
  // lists every key tried, in order.
  const Case cases[] = {
      {R"({"windows-x86_64":{"url":"https://h/generic.exe","signature":"g"}})", "https://h/generic.exe"},
      {R"({"windows-x86_64":{"url":"https://h/generic.exe","signature":"g"},
           "windows-x86_64-nsis":{"url":"https://h/nsis.exe","signature":"n"}})",
       "https://h/nsis.exe"},
      {R"({"linux-x86_64":{"url":"https://h/l","signature":"l"},"darwin-aarch64":{"url":"https://h/d","signature":"d"}})",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({})",
       "None of the fallback platforms `[\"windows-x86_64-nsis\", \"windows-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"windows-x86_64":{"url":"https://h/g.exe"}})", "missing field `signature`"},
      {R"({"linux-x86_64":{"signature":"l"},"windows-x86_64":{"url":"https://h/g.exe","signature":"g"}})",
       "missing field `url`"},
      {R"({"windows-x86_64":"https://h/g.exe"})", "invalid type: string, expected a platform entry map"},
      {R"([])", "invalid type: sequence, expected a map for field `platforms`"},
  };
  for (const auto& c : cases) {
    // A top-level url and signature beside "platforms" are ignored, even when unusable.
    const std::string body = std::string(R"({"version":"1.0.3","url":"not a url","signature":5,"platforms":)") +
                             std::string(c.platforms) + "}";
    const auto manifest = read(body);
    std::string outcome;
    if (!manifest) {
      outcome = manifest.error().message;
    } else {
      const auto package = select_package(*manifest, WINDOWS_KEYS);
      outcome = package ? package->url : package.error().message;
    }
    EXPECT_EQ(outcome, c.chosen_url) << body;
  }
  // A platforms map, even an empty one, stands in for the top-level url and signature when
  // reading.
  const auto unknown_kind = read(R"({"version":"1.0.3","platforms":{}})");
  ASSERT_TRUE(unknown_kind);
  // For the kind "unknown" only the plain os-arch key is produced, as the refusal message shows.
  const auto refused = select_package(*unknown_kind, target_platform_keys({"linux", "x86_64", "unknown"}));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, UpdateErrorKind::TargetNotFound);
  EXPECT_EQ(refused.error().message,
            "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object");
}

TEST(Manifest, BodiesThatAreNotAManifest) {
  struct Case {
    std::string name;
    std::string body;
    std::string message;
  };
  // 200000 levels must be refused, not overflow the parser; 129 arrays inside an object are
  // refused while 128 bare arrays (checked below) are accepted, placing the depth limit between
  // them.
  const std::string deep = std::string(200000, '[') + std::string(200000, ']');
  std::string deep_in_object = R"({"version":"1.0.3","x":)" + std::string(129, '[') + std::string(129, ']') + "}";
  // Brackets inside a JSON string are text, not nesting, so 500 of them do not hit the depth
  // limit.
  std::string nested_in_strings = R"({"version":"1.0.3","url":"https://h/p","signature":")" + std::string(500, '[') + R"("})";
  const std::vector<Case> cases = {
      {"html page", "<!doctype html><html><body>Hola</body></html>", "error decoding response body"},
      {"empty body", "", "error decoding response body"},
      {"truncated", R"({"version":"1.0.3")", "error decoding response body"},
      {"not UTF-8", "{\"version\":\"1.0.3\xFF\"}", "error decoding response body"},
      {"deeply nested array", deep, "error decoding response body"},
      {"nesting past the limit inside an object", deep_in_object, "error decoding response body"},
      {"array", R"([{"version":"1.0.3"}])", "invalid type: sequence, expected a manifest map"},
      {"string", R"("1.0.3")", "invalid type: string, expected a manifest map"},
      {"null", "null", "invalid type: null, expected a manifest map"},
      {"brackets inside strings do not count", nested_in_strings, "(accepted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(message_of(read(c.body)), c.message) << c.name;
  EXPECT_TRUE(decode_manifest_body(std::string(128, '[') + std::string(128, ']')));
}

TEST(Manifest, RawJsonIsTheWholeDocument) {
  const auto manifest = read(R"({"version":"1.0.3","url":"https://h/p","signature":"s","extra":{"a":1}})");
  ASSERT_TRUE(manifest);
  // raw keeps the whole parsed document, including members the reader does not use.
  ASSERT_TRUE(manifest->raw);
  EXPECT_EQ((*manifest->raw)["extra"]["a"], 1);
}

}  // namespace
}  // namespace zelmo::update
