// Names and identifiers follow ASCII rules whatever locale the toolkit has set. Under a
// Turkish single-byte locale <cctype> folds 'I' to dotless 0xFD and counts 0xE9 as a
// letter: the cases below tell the two rule sets apart.
#include "service/service_environment.hpp"
#include "shell/service_url.hpp"
#include "update/http_client.hpp"
#include "update/semver.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace zelmo {
namespace {

namespace fs = std::filesystem;

constexpr const char* LOCALE_NAME = "tr_TR.ISO-8859-9";

// Compiles the locale into a private folder (LOCPATH) and switches the process to it.
class UnderTurkishLocale : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char pattern[] = "/tmp/zelmo-locale-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    const std::string command =
        "localedef -i tr_TR -f ISO-8859-9 '" + (folder_ / LOCALE_NAME).string() + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "localedef (Debian package locales) could not build " << LOCALE_NAME;
  }
  static void TearDownTestSuite() { fs::remove_all(folder_); }

  void SetUp() override {
    ::setenv("LOCPATH", folder_.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, LOCALE_NAME), nullptr);
  }
  void TearDown() override {
    std::setlocale(LC_ALL, "C");
    ::unsetenv("LOCPATH");
  }

  static inline fs::path folder_;
};

TEST_F(UnderTurkishLocale, NamesAndIdentifiersUseAsciiRules) {
  // The service's environment: names differing only in ASCII letter case are replaced.
  auto merged = service::merge_environment({"Zelmo_App_Version=0.9", "node_env=x", "KEEP\xC9=1"},
                                           {{"ZELMO_APP_VERSION", "1.0.2"}, {"NODE_ENV", "production"}});
  std::ranges::sort(merged);
  EXPECT_EQ(merged, (std::vector<std::string>{"KEEP\xC9=1", "NODE_ENV=production", "ZELMO_APP_VERSION=1.0.2"}));

  // Pre-release and build identifiers are ASCII letters, digits and hyphens only.
  EXPECT_TRUE(update::parse_semver("1.0.3-rc.1+Build-7").has_value());
  EXPECT_FALSE(update::parse_semver("1.0.3-caf\xE9").has_value());
  EXPECT_FALSE(update::parse_semver("1.0.3+caf\xE9").has_value());

  // Header names: a byte above 0x7F is no token character; lookups ignore ASCII case.
  EXPECT_FALSE(update::request_header_lines({{"X-Caf\xE9", "1"}}, "application/json").has_value());
  update::HttpResponseHead head;
  head.headers = {{"CONTENT-LENGTH", "12"}, {"X-Zelmo-Id", "7"}};
  EXPECT_EQ(head.header("content-length"), "12");
  EXPECT_EQ(head.header("x-zelmo-id"), "7");
  EXPECT_TRUE(update::has_header({{"ACCEPT-ENCODING", "br"}}, "accept-encoding"));

  // The service's address: host names fold to ASCII lower case; other bytes are refused.
  EXPECT_EQ(shell::parse_http_url("http://MI-CAJA:4317/").value_or("refused"), "http://mi-caja:4317/");
  EXPECT_FALSE(shell::parse_http_url("http://caj\xE9:4317/").has_value());
}

}  // namespace
}  // namespace zelmo
