/*
 * Checks parse_http_url against a table of inputs. Each good URL must come back normalised, with
 * the scheme and host lowercased and an empty path written as "/", and each bad one must fail with
 * an error text that names what is wrong.
 */
#include "shell/service_url.hpp"

#include <gtest/gtest.h>

namespace zelmo::shell {
namespace {

TEST(ParseHttpUrl, NormalisesGoodUrlsAndNamesWhatIsWrongWithBadOnes) {
  struct Case {
    std::string_view input;
    std::string result;  // the URL, or the error's text
    bool ok;
  };
  const Case cases[] = {
      {"http://127.0.0.1:4317", "http://127.0.0.1:4317/", true},
      {"HTTP://LocalHost:8080/ui?x=1", "http://localhost:8080/ui?x=1", true},
      {"http://127.0.0.1:4317?x", "http://127.0.0.1:4317/?x", true},
      {"127.0.0.1:4317", "relative URL without a base", false},
      {"https://127.0.0.1:4317", "unsupported scheme `https`", false},
      {"http://", "empty host", false},
      {"http://:4317", "empty host", false},
      {"http://127.0.0.1:99999", "invalid port number", false},
      {"http://127.0.0.1:", "invalid port number", false},
      {"http://127.0.0.1:43x7", "invalid port number", false},
      {"http://127.0.0.300:4317", "invalid IPv4 address", false},
      {"http://127.0.1:4317", "invalid IPv4 address", false},
      {"http://exa mple:4317", "invalid domain character", false},
      {"http://user@127.0.0.1:4317", "credentials are not allowed", false},
      {"http://127.0.0.1:4317/a b", "invalid character in path", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_http_url(c.input);
    // An ASSERT here ends the test on a mismatch, so the next line never dereferences a failed
    // result or asks a success for its error.
    ASSERT_EQ(parsed.has_value(), c.ok) << c.input;
    // One expected string serves both outcomes, and `ok` picks whether it is compared with the URL
    // or with the message.
    EXPECT_EQ(c.ok ? *parsed : parsed.error().message, c.result) << c.input;
  }
}

}  // namespace
}  // namespace zelmo::shell
