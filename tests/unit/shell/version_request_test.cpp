// `zelmo-pos --version` answers alone, with the compiled-in version.
#include "shell/version_request.hpp"

#include <gtest/gtest.h>

namespace zelmo::shell {
namespace {

TEST(VersionRequest, OnlyTheSoleArgumentIsAnswered) {
  auto configuration = config::make_shell_configuration();
  // Prerelease and build parts render as major.minor.patch-prerelease+build, and the line ends
  // with a line feed.
  configuration.identity.version = config::SemanticVersion{1, 0, 9, "beta.1", "b7"};
  EXPECT_EQ(version_line(configuration), "zelmo-pos 1.0.9-beta.1+b7\n");

  using Arguments = std::vector<std::string>;
  // Any argument other than exactly "--version" in second place, or any extra argument, leaves the
  // request unanswered with nullopt.
  for (const auto& arguments : {Arguments{"zelmo-pos"}, Arguments{"zelmo-pos", "--mode=demo"},
                                Arguments{"zelmo-pos", "--version", "x"}, Arguments{"zelmo-pos", "--Version"},
                                Arguments{"zelmo-pos", "x", "--version"}}) {
    EXPECT_EQ(answer_version_request(configuration, arguments), std::nullopt) << arguments.back();
  }
  ::testing::internal::CaptureStdout();
  // The program path may include directories. Only the single argument after it is looked at.
  EXPECT_EQ(answer_version_request(configuration, {"/opt/zelmo-pos/zelmo-pos", "--version"}), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "zelmo-pos 1.0.9-beta.1+b7\n");
}

}  // namespace
}  // namespace zelmo::shell
