// The Windows web view's address rules and page channel answers, which are plain text work.
#include "framework/webview2/page_channel.hpp"
#include "framework/webview2/url_origin.hpp"

#include "origin_cases.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelmo::framework::webview2 {
namespace {

using testing::ORIGIN_CASES;
using testing::OriginReader;
using testing::SERVICE_ORIGIN;

TEST(WebView2Address, OriginIsReadAsTheEngineComparesIt) {
  for (const auto& row : ORIGIN_CASES) {
    EXPECT_EQ(origin_of(row.address), row.expected(OriginReader::OwnParser)) << row.address;
  }
}

TEST(WebView2Address, OnlyAnAddressOfTheSameOriginBelongsToIt) {
  for (const auto& row : ORIGIN_CASES) {
    EXPECT_EQ(is_same_origin(row.address, SERVICE_ORIGIN), row.expected(OriginReader::OwnParser) == SERVICE_ORIGIN)
        << row.address;
  }
  EXPECT_FALSE(is_same_origin("about:blank", ""));
}

TEST(WebView2Address, PathIsWhatTheBuiltInContentIsAskedFor) {
  constexpr std::pair<const char*, const char*> PATHS[] = {
      {"https://zelmo-pos.builtin/index.html", "/index.html"},
      {"https://zelmo-pos.builtin/logo.png?v=2#x", "/logo.png"},
      {"https://zelmo-pos.builtin", "/"},
      {"https://zelmo-pos.builtin/", "/"},
      {"https://zelmo-pos.builtin/a%20b", "/a%20b"},
  };
  for (const auto& [address, path] : PATHS) EXPECT_EQ(path_of(address), path) << address;
}

TEST(WebView2PageChannel, EveryCallIsAnsweredWithItsRefusal) {
  struct Case {
    const char* message;
    const char* reply;  // "" when there is no call to answer
  };
  constexpr Case CASES[] = {
      {R"({"zelmoCall":7,"cmd":"plugin:process|spawn","args":{"program":"calc"}})",
       R"({"error":"Command plugin:process|spawn not allowed by ACL","zelmoReply":7})"},
      {R"({"zelmoCall":8,"cmd":"open_drawer"})", R"({"error":"Command open_drawer not found","zelmoReply":8})"},
      {R"({"zelmoCall":9,"cmd":42})", R"({"error":"Command 42 not found","zelmoReply":9})"},
      {R"({"zelmoCall":10})", R"({"error":"Command  not found","zelmoReply":10})"},
      {R"({"cmd":"open_drawer"})", ""},       // no call to answer
      {R"({"zelmoCall":"1","cmd":"x"})", ""},  // not one of the channel's calls
      {R"("open_drawer")", ""},
      {R"(not json)", ""},
  };
  for (const auto& [message, reply] : CASES) EXPECT_EQ(answer_page_message(message), reply) << message;
}

}  // namespace
}  // namespace zelmo::framework::webview2
