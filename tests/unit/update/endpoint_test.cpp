/*
 * Tests how the updater turns a build target and version into platform keys and a request address,
 * which endpoint lists it accepts, and how build_update_checker combines the shell configuration,
 * caller settings and the executable's path into a checker. The pure functions are driven by
 * tables. The BuildChecker fixture starts from make_shell_configuration, overrides the updater
 * fields, and reports either "(built)" or the refusal message, so the order of the checks can be
 * read from one test.
 */
#include "update/build_target.hpp"
#include "update/endpoint.hpp"
#include "update/update_checker.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmo::update {
namespace {

// Shared target whose kind is known, so its keys have both the kind-specific and the generic form.
// The placeholder and address tests fill from it.
const config::BuildTarget WINDOWS_NSIS{"windows", "x86_64", "nsis"};

// Known kinds give the os-arch-kind key first and the os-arch key after it. The kind is matched
// exactly, so the upper-case "NSIS", "zip" and the empty kind all fall back to the single generic
// key.
TEST(PlatformKeys, KindThenGenericUnlessTheKindIsUnknown) {
  struct Case {
    config::BuildTarget target;
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {WINDOWS_NSIS, {"windows-x86_64-nsis", "windows-x86_64"}},
      {{"windows", "x86_64", "msi"}, {"windows-x86_64-msi", "windows-x86_64"}},
      {{"linux", "x86_64", "deb"}, {"linux-x86_64-deb", "linux-x86_64"}},
      {{"linux", "aarch64", "appimage"}, {"linux-aarch64-appimage", "linux-aarch64"}},
      {{"linux", "x86_64", "rpm"}, {"linux-x86_64-rpm", "linux-x86_64"}},
      {{"linux", "x86_64", "unknown"}, {"linux-x86_64"}},
      // A record that names no known kind counts as unknown.
      {{"linux", "x86_64", "zip"}, {"linux-x86_64"}},
      {{"linux", "x86_64", "NSIS"}, {"linux-x86_64"}},
      {{"linux", "x86_64", ""}, {"linux-x86_64"}},
  };
  for (const auto& c : cases) EXPECT_EQ(target_platform_keys(c.target), c.keys) << c.target.installer_kind;
  // format_platform_keys writes the keys as a bracketed list of quoted strings separated by a
  // comma and a space, in the order target_platform_keys returned them.
  EXPECT_EQ(format_platform_keys(target_platform_keys(WINDOWS_NSIS)), R"(["windows-x86_64-nsis", "windows-x86_64"])");
}

TEST(Endpoint, VersionEncoding) {
  struct Case {
    std::string_view version;
    std::string_view encoded;
  };
  // Only '+', control bytes, DEL and bytes above 0x7F become percent escapes with upper-case hex,
  // so the result is not a general URL escape.
  const Case cases[] = {
      {"1.0.2", "1.0.2"},
      {"1.0.2-beta.1", "1.0.2-beta.1"},
      {"1.0.2+build.5", "1.0.2%2Bbuild.5"},
      {std::string_view("1\x00\x1F\x7F", 4), "1%00%1F%7F"},
      {"1.0.2+\xC3\xA9", "1.0.2%2B%C3%A9"},
      {"a b/c?d#e%f", "a b/c?d#e%f"},  // only the listed bytes are encoded
  };
  for (const auto& c : cases) EXPECT_EQ(encode_version_for_url(c.version), c.encoded);
}

// Each placeholder is accepted both literally and with its braces percent-encoded in upper-case
// hex, and every occurrence is replaced. The version goes in through encode_version_for_url, so
// '+' becomes %2B. Any other spelling, including a different case, inner spaces or lower-case hex,
// is left untouched.
TEST(Endpoint, PlaceholdersAreFilledInBothForms) {
  struct Case {
    std::string_view endpoint;
    std::string_view filled;
  };
  const Case cases[] = {
      {"https://u.example/descargas/zelmo-pos/latest.json", "https://u.example/descargas/zelmo-pos/latest.json"},
      {"https://u.example/{{target}}/{{arch}}/{{bundle_type}}/{{current_version}}",
       "https://u.example/windows/x86_64/nsis/1.0.2%2Bb7"},
      {"https://u.example/%7B%7Btarget%7D%7D-%7B%7Barch%7D%7D?v=%7B%7Bcurrent_version%7D%7D&k=%7B%7Bbundle_type%7D%7D",
       "https://u.example/windows-x86_64?v=1.0.2%2Bb7&k=nsis"},
      {"https://u.example/{{target}}/{{target}}?t={{target}}", "https://u.example/windows/windows?t=windows"},
      {"https://u.example/{{Target}}/{{ target }}", "https://u.example/{{Target}}/{{ target }}"},
      {"https://u.example/%7b%7btarget%7d%7d", "https://u.example/%7b%7btarget%7d%7d"},
  };
  // Every row fills from the same version "1.0.2+b7" and the Windows NSIS target.
  for (const auto& c : cases) EXPECT_EQ(fill_endpoint_placeholders(c.endpoint, "1.0.2+b7", WINDOWS_NSIS), c.filled);
  // An unknown kind goes into the address as "unknown".
  EXPECT_EQ(fill_endpoint_placeholders("https://u/{{bundle_type}}", "1.0.2", {"linux", "x86_64", "tarball"}),
            "https://u/unknown");
}

// prepare_endpoint_url fills the placeholders and then parses the result. A relative path, a
// missing host and a host containing a space are all refused with kind UrlParse and a non-empty
// message.
TEST(Endpoint, PreparedAddressMustParse) {
  const auto good = prepare_endpoint_url("https://u.example/{{target}}/latest.json", "1.0.2", WINDOWS_NSIS);
  ASSERT_TRUE(good) << good.error().message;
  EXPECT_EQ(*good, "https://u.example/windows/latest.json");

  for (std::string_view bad : {"not a url", "https://", "/descargas/latest.json", "https://bad host/latest.json"}) {
    const auto prepared = prepare_endpoint_url(bad, "1.0.2", WINDOWS_NSIS);
    ASSERT_FALSE(prepared) << bad;
    EXPECT_EQ(prepared.error().kind, UpdateErrorKind::UrlParse) << bad;
    EXPECT_FALSE(prepared.error().message.empty()) << bad;
  }
}

// Every configured endpoint must be https, with the scheme compared without regard to case. One
// http entry anywhere refuses the whole list, and an empty list passes this check. A scheme-less
// or empty string is refused with the same InsecureEndpoint message.
TEST(Endpoint, OnlyHttpsEndpointsAreAccepted) {
  struct Case {
    std::vector<std::string> endpoints;
    bool accepted;
  };
  const Case cases[] = {
      {{"https://u.example/descargas/zelmo-pos/latest.json"}, true},
      {{"https://u.example/{{target}}/{{arch}}/{{current_version}}"}, true},
      {{"HTTPS://u.example/latest.json"}, true},
      {{}, true},
      {{"http://u.example/latest.json"}, false},
      {{"https://u.example/a.json", "http://u.example/b.json"}, false},
      {{"ftp://u.example/latest.json"}, false},
      {{"u.example/latest.json"}, false},
      {{"https:u.example"}, false},
      {{""}, false},
  };
  for (const auto& c : cases) {
    config::UpdaterConfig updater;
    updater.endpoints = c.endpoints;
    const auto checked = check_updater_endpoints(updater);
    // The last endpoint names the row on failure, since it is the entry that differs in the mixed
    // list.
    EXPECT_EQ(checked.has_value(), c.accepted) << (c.endpoints.empty() ? "(none)" : c.endpoints.back());
    if (!checked) {
      EXPECT_EQ(checked.error().kind, UpdateErrorKind::InsecureEndpoint);
      EXPECT_EQ(checked.error().message, "The configured updater endpoint must use a secure protocol like `https`.");
    }
  }
}

// Each test starts from the real shell configuration with a secure endpoint, installer arguments,
// an extra CA file and a Windows NSIS target, so a test changes only the field it examines.
class BuildChecker : public ::testing::Test {
 protected:
  BuildChecker() {
    configuration_ = config::make_shell_configuration();
    configuration_.updater.endpoints = {"https://u.example/latest.json"};
    configuration_.updater.installer_args = {"/D=x"};
    configuration_.updater.extra_ca_file = "/tmp/ca.pem";
    configuration_.target = {"windows", "x86_64", "nsis"};
  }

  // Builds a checker for the given executable path or path error. Success returns "(built)" so
  // that successes and refusal messages compare in one EXPECT_EQ.
  std::string failure(const Result<std::filesystem::path>& executable) {
    const auto checker = build_update_checker(configuration_, CallerSettings{}, executable);
    return checker ? "(built)" : checker.error().message;
  }

  config::ShellConfiguration configuration_;
};

// An executable path error is passed on as its message. A path with no folder above it, such as
// "/" or a bare file name, leaves no extract path.
TEST_F(BuildChecker, RefusesWhatCannotBeChecked) {
  const std::filesystem::path exe = "/opt/zelmo/zelmo-pos";
  EXPECT_EQ(failure(exe), "(built)");
  EXPECT_EQ(failure(std::unexpected(Error{"No such file or directory"})), "No such file or directory");
  EXPECT_EQ(failure(std::filesystem::path("/")), "Failed to determine updater package extract path.");
  EXPECT_EQ(failure(std::filesystem::path("zelmo-pos")), "Failed to determine updater package extract path.");

  configuration_.updater.endpoints = {"http://u.example/latest.json"};
  EXPECT_EQ(failure(exe), "The configured updater endpoint must use a secure protocol like `https`.");
  // An empty list gets its own message even though check_updater_endpoints accepts one, so
  // build_update_checker makes this check itself.
  configuration_.updater.endpoints.clear();
  EXPECT_EQ(failure(exe), "Updater does not have any endpoints set.");
  // The endpoint check comes before the executable's path is looked at.
  EXPECT_EQ(failure(std::filesystem::path("/")), "Updater does not have any endpoints set.");
}

// The checker holds the configuration's endpoints, key, version, product name, installer arguments
// and CA file, the caller's settings, and the executable's parent folder as extract path. An
// installer kind that names nothing known is stored as "unknown".
TEST_F(BuildChecker, CopiesTheSettings) {
  CallerSettings settings;
  settings.extra_headers = {{"X-Caja", "3"}};
  settings.timeout_seconds = 15;
  settings.process_arguments = {"/opt/zelmo/zelmo-pos", "--mode=demo"};
  configuration_.target.installer_kind = "portable";  // recorded kind that names nothing known
  const auto checker = build_update_checker(configuration_, settings, std::filesystem::path("/opt/zelmo/zelmo-pos"));
  ASSERT_TRUE(checker) << checker.error().message;
  EXPECT_EQ(checker->endpoints, configuration_.updater.endpoints);
  EXPECT_EQ(checker->public_key, configuration_.updater.public_key);
  EXPECT_EQ(checker->current_version.text(), "1.0.2");
  EXPECT_EQ(checker->product_name, "Zelmo POS");
  EXPECT_EQ(checker->installer_args, configuration_.updater.installer_args);
  EXPECT_EQ(checker->extra_ca_file, "/tmp/ca.pem");
  EXPECT_EQ(checker->target.installer_kind, "unknown");
  EXPECT_EQ(checker->settings.process_arguments, settings.process_arguments);
  EXPECT_EQ(checker->settings.extra_headers, settings.extra_headers);
  EXPECT_EQ(checker->extract_path, std::filesystem::path("/opt/zelmo"));
}

// Uses the unmodified build configuration and the two-argument build_update_checker, which is
// given no executable path. The target must name this platform's operating system and a non-empty
// arch, and its generic key must be the last platform key.
TEST(RealBuildConfiguration, IsAcceptedAndNamesThisBuild) {
  const auto configuration = config::make_shell_configuration();
  EXPECT_TRUE(check_updater_endpoints(configuration.updater));
  const auto checker = build_update_checker(configuration, CallerSettings{});
  ASSERT_TRUE(checker) << checker.error().message;
#ifdef _WIN32
  const std::string os = "windows";
#else
  const std::string os = "linux";
#endif
  EXPECT_EQ(checker->target.os, os);
  EXPECT_FALSE(checker->target.arch.empty());
  EXPECT_EQ(target_platform_keys(checker->target).back(), os + "-" + checker->target.arch);
}

}  // namespace
}  // namespace zelmo::update
