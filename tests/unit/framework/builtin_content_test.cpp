#include "framework/builtin_content.hpp"

#include "config/embedded_content.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <string>

namespace zelmo::framework {
namespace {

std::vector<std::uint8_t> source_file(const std::string& relative) {
  std::ifstream in(std::string(ZELMO_SOURCE_DIR) + "/" + relative, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const config::EmbeddedFile* embedded(std::string_view key) {
  for (const auto& file : config::splash_content()) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

// A table with a folder page and a page that also exists as a folder, to tell the
// ".html" and "/index.html" rules apart.
constexpr std::array<config::EmbeddedFile, 5> SITE{{
    {"/index.html", {}},
    {"/logo.png", {}},
    {"/docs/index.html", {}},
    {"/guide.html", {}},
    {"/guide/index.html", {}},
}};

struct LookupCase {
  std::string_view request;
  std::string_view key;
};

class BuiltinLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(BuiltinLookup, ResolvesToTheExpectedEntry) {
  EXPECT_EQ(resolve_builtin_key(SITE, GetParam().request), GetParam().key) << "request " << GetParam().request;
}

INSTANTIATE_TEST_SUITE_P(
    LookupOrder, BuiltinLookup,
    ::testing::Values(LookupCase{"/index.html", "/index.html"},      // the path unchanged
                      LookupCase{"/logo.png", "/logo.png"},          //
                      LookupCase{"logo.png", "/logo.png"},           // keys are absolute
                      LookupCase{"", "/index.html"},                 // empty means index.html
                      LookupCase{"/", "/index.html"},                // one "/" dropped, then empty
                      LookupCase{"/logo.png/", "/logo.png"},         // one trailing "/" dropped
                      LookupCase{"/logo.png//", "/index.html"},      // only one is dropped
                      LookupCase{"/logo%2Epng", "/logo.png"},        // percent-escapes decoded
                      LookupCase{"/%6C%6f%67%6F.png", "/logo.png"},  // either case of hex digit
                      LookupCase{"/logo.png%2F", "/index.html"},     // decoded after the "/" rule
                      LookupCase{"/index", "/index.html"},           // + ".html"
                      LookupCase{"/guide", "/guide.html"},           // ".html" before "/index.html"
                      LookupCase{"/docs", "/docs/index.html"},       // + "/index.html"
                      LookupCase{"/docs/", "/docs/index.html"},      //
                      LookupCase{"/missing", "/index.html"},         // everything else: the page
                      LookupCase{"/missing/deeper.png", "/index.html"},
                      LookupCase{"/LOGO.PNG", "/index.html"}));  // keys are case-sensitive

TEST(PercentDecode, DecodesValidEscapesAndKeepsTheRest) {
  const std::array<std::pair<std::string_view, std::string_view>, 8> cases{{
      {"plain", "plain"},
      {"a%2fb", "a/b"},
      {"%41%42", "AB"},
      {"%E2%80%A6", "\xE2\x80\xA6"},
      {"100%", "100%"},
      {"%4", "%4"},
      {"%zz%4g", "%zz%4g"},
      {"%%41", "%A"},
  }};
  for (const auto& [input, expected] : cases) EXPECT_EQ(percent_decode(input), expected) << input;
}

// What the build embeds must come back byte for byte, and be stored the way the
// configuration says: one Brotli stream, window 2^22, one final meta-block holding it all.
class EmbeddedSplash : public ::testing::TestWithParam<std::pair<std::string_view, std::string_view>> {};

// The header of a Brotli stream and of its first meta-block (RFC 7932, sections 9.1, 9.2).
struct BrotliHead {
  int window_bits = 0;
  bool is_last = false;
  bool is_last_empty = false;
  std::uint64_t length = 0;
};

BrotliHead read_brotli_head(std::span<const std::uint8_t> stream) {
  std::size_t bit = 0;
  auto read = [&](int count) {
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i, ++bit) value |= std::uint64_t{(stream[bit / 8] >> (bit % 8)) & 1u} << i;
    return value;
  };
  BrotliHead head;
  if (read(1) == 0) {
    head.window_bits = 16;
  } else if (const auto n = read(3); n != 0) {
    head.window_bits = static_cast<int>(17 + n);
  } else {
    const auto m = read(3);
    head.window_bits = m == 0 ? 17 : static_cast<int>(8 + m);
  }
  head.is_last = read(1) == 1;
  if (head.is_last) head.is_last_empty = read(1) == 1;
  if (head.is_last_empty) return head;
  const auto nibbles_code = read(2);
  if (nibbles_code == 3) return head;  // metadata, not data
  head.length = read(static_cast<int>((nibbles_code + 4) * 4)) + 1;
  return head;
}

TEST_P(EmbeddedSplash, RoundTripsAndIsOneFinalMetaBlock) {
  const auto [key, source] = GetParam();
  const config::EmbeddedFile* file = embedded(key);
  ASSERT_NE(file, nullptr) << key;
  const auto original = source_file(std::string(source));
  ASSERT_FALSE(original.empty()) << source;

  const auto decoded = decompress_brotli(file->bytes);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
  EXPECT_EQ(*decoded, original);

  const BrotliHead head = read_brotli_head(file->bytes);
  EXPECT_EQ(head.window_bits, 22);
  EXPECT_TRUE(head.is_last);
  EXPECT_FALSE(head.is_last_empty);
  EXPECT_EQ(head.length, original.size());
}

INSTANTIATE_TEST_SUITE_P(BothFiles, EmbeddedSplash,
                         ::testing::Values(std::pair<std::string_view, std::string_view>{"/index.html", "splash/index.html"},
                                           std::pair<std::string_view, std::string_view>{"/logo.png", "splash/logo.png"}));

TEST(EmbeddedSplashTable, HoldsExactlyThePageAndTheLogo) {
  std::vector<std::string_view> keys;
  for (const auto& file : config::splash_content()) keys.push_back(file.key);
  EXPECT_EQ(keys, (std::vector<std::string_view>{"/index.html", "/logo.png"}));
}

TEST(ServeBuiltin, AnswersEveryPathWithThePageOrTheLogo) {
  const auto page = source_file("splash/index.html");
  const auto logo = source_file("splash/logo.png");
  for (const std::string_view request : {"/", "/index.html", "/some/route", "/index"}) {
    const auto response = serve_builtin(config::splash_content(), request);
    ASSERT_TRUE(response.has_value()) << request;
    EXPECT_EQ(response->content_type, "text/html; charset=utf-8") << request;
    EXPECT_EQ(response->body, page) << request;
  }
  const auto image = serve_builtin(config::splash_content(), "/logo.png");
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->content_type, "image/png");
  EXPECT_EQ(image->body, logo);
}

TEST(ServeBuiltin, ATableWithoutThePageIsAnError) {
  constexpr std::array<config::EmbeddedFile, 1> only_logo{{{"/logo.png", {}}}};
  EXPECT_FALSE(serve_builtin(only_logo, "/missing").has_value());
}

TEST(DecompressBrotli, RejectsDamagedStreams) {
  const auto& stream = embedded("/index.html")->bytes;
  ASSERT_GT(stream.size(), 10u);

  const auto truncated = decompress_brotli(stream.first(stream.size() / 2));
  ASSERT_FALSE(truncated.has_value());
  EXPECT_NE(truncated.error().message.find("truncated"), std::string::npos);

  std::vector<std::uint8_t> extended(stream.begin(), stream.end());
  extended.push_back(0);
  EXPECT_FALSE(decompress_brotli(extended).has_value());

  const std::vector<std::uint8_t> garbage(64, 0xFF);
  EXPECT_FALSE(decompress_brotli(garbage).has_value());
}

}  // namespace
}  // namespace zelmo::framework
