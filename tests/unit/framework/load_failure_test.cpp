#include "framework/load_failure.hpp"

#include "config/embedded_content.hpp"
#include "framework/builtin_content.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zelmo::framework {
namespace {

struct ResponseCase {
  int status;
  std::optional<std::uint64_t> content_length;
  std::optional<std::string> reason;
};

TEST(LoadFailureTest, ServerErrorsAndEmptySuccessesAreNoPage) {
  const ResponseCase cases[] = {
      {500, std::nullopt, "respuesta HTTP 500"},
      {500, 0, "respuesta HTTP 500"},
      {503, 120, "respuesta HTTP 503"},
      {599, std::nullopt, "respuesta HTTP 599"},
      {200, 0, "respuesta vac\xC3\xAD" "a"},
      {200, std::nullopt, std::nullopt},  // no length said: the body is looked at once loaded
      {200, 12, std::nullopt},
      {204, 0, std::nullopt},  // "no content" leaves the page as it is, by the engine's rules
      {404, 0, std::nullopt},
      {302, 0, std::nullopt},
      {600, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failed_response_reason(c.status, c.content_length), c.reason) << c.status;
  }
}

TEST(LoadFailureTest, OnlyAnAnswerWithSomethingInItCountsAsBack) {
  const struct {
    int status;
    std::size_t body;
    bool back;
  } cases[] = {
      {200, 10, true}, {404, 9, true}, {200, 0, false}, {500, 10, false}, {503, 0, false}, {0, 0, false}, {101, 5, false},
  };
  for (const auto& c : cases) EXPECT_EQ(answers_again(c.status, c.body), c.back) << c.status << " " << c.body;
}

TEST(LoadFailureTest, ABodyOfNothingButWhiteSpaceIsBlank) {
  using namespace std::string_view_literals;
  EXPECT_TRUE(is_blank_body(""sv));
  EXPECT_TRUE(is_blank_body("\0"sv));
  EXPECT_TRUE(is_blank_body(" \r\n\t"sv));
  EXPECT_FALSE(is_blank_body("<p>venta</p>"sv));
  EXPECT_FALSE(is_blank_body("\0x"sv));
  EXPECT_FALSE(is_blank_body(" a "sv));
}

TEST(LoadFailureTest, TheTimeTakesEveryMarkOfThePage) {
  EXPECT_EQ(load_failure_page_at("<p>{{ULTIMO_INTENTO}}</p><i>{{ULTIMO_INTENTO}}</i>", "10:04:59"),
            "<p>10:04:59</p><i>10:04:59</i>");
  EXPECT_EQ(load_failure_page_at("<p>sin marca</p>", "10:04:59"), "<p>sin marca</p>");
  EXPECT_EQ(load_failure_page_at("{{ULTIMO_INTENTO", "10:04:59"), "{{ULTIMO_INTENTO");
}

TEST(LoadFailureTest, ContentLengthIsReadOnlyWhenItIsANumber) {
  EXPECT_EQ(content_length_value("0"), 0u);
  EXPECT_EQ(content_length_value("1234"), 1234u);
  EXPECT_EQ(content_length_value(nullptr), std::nullopt);
  EXPECT_EQ(content_length_value(""), std::nullopt);
  EXPECT_EQ(content_length_value("12 "), std::nullopt);
  EXPECT_EQ(content_length_value("-1"), std::nullopt);
  EXPECT_EQ(content_length_value("x"), std::nullopt);
}

TEST(LoadFailureTest, TheBuiltPageIsTheSpanishOneWithItsTimeMark) {
  const auto page = serve_builtin(config::connecting_content(), LOAD_FAILURE_PAGE_KEY);
  ASSERT_TRUE(page) << page.error().message;
  EXPECT_EQ(page->key, LOAD_FAILURE_PAGE_KEY);
  const std::string text(page->body.begin(), page->body.end());
  EXPECT_NE(text.find("<title>Conectando con el servicio de Zelmo POS\xE2\x80\xA6</title>"), std::string::npos);
  EXPECT_NE(text.find(LOAD_FAILURE_TIME_MARK), std::string::npos);
  // It runs nothing and loads nothing of its own.
  EXPECT_NE(text.find("default-src 'none'"), std::string::npos);
  EXPECT_EQ(text.find("<script"), std::string::npos);
}

}  // namespace
}  // namespace zelmo::framework
