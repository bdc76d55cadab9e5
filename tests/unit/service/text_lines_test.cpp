// How the service's output is cut into lines, decoded and kept for the failure dialogs.
#include "service/line_splitter.hpp"
#include "service/recent_output.hpp"
#include "text/utf8_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zelmo::service {
namespace {

using text::decode_utf8_lossy;
using text::is_blank;
using text::is_valid_utf8;

// Feeds each read into one LineSplitter whose sink collects the lines, then calls finish so that a
// trailing part without an ending is handed on too. The lines come back in order with their
// endings kept; max_line defaults to the splitter's own bound.
std::vector<std::string> split(const std::vector<std::string>& reads, std::size_t max_line = LineSplitter::MAX_LINE_BYTES) {
  std::vector<std::string> lines;
  LineSplitter splitter(max_line);
  const LineSplitter::Sink sink = [&](std::string line) { lines.push_back(std::move(line)); };
  for (const auto& read : reads) splitter.feed(read, sink);
  splitter.finish(sink);
  return lines;
}

// One row per case: name is printed when the row fails, reads are the chunks as they arrive, and
// lines is the expected output.
struct SplitCase {
  const char* name;
  std::vector<std::string> reads;
  std::vector<std::string> lines;
};

// The rows show that a line feed ends a line, and a carriage return ends one only when no line
// feed follows in the same data. For example, "a\rb\nc" gives "a\rb\n" and "c". In reads "a\r"
// then "\nb\n", the first read is cut at its "\r", so the lone "\n" comes out as a line of its
// own. A pending "ab" joins the next read up to that read's first cut.
TEST(LineSplitter, CutsAtLineFeedElseCarriageReturnInTheDataAtHand) {
  const std::vector<SplitCase> cases = {
      {"crlf arrives whole", {"a\r\nb\n"}, {"a\r\n", "b\n"}},
      {"progress without line feed", {"50%\r"}, {"50%\r"}},
      {"line feed wins over an earlier carriage return", {"a\rb\nc"}, {"a\rb\n", "c"}},
      {"carriage returns only", {"1\r2\r"}, {"1\r", "2\r"}},
      {"crlf split across reads", {"a\r", "\nb\n"}, {"a\r", "\n", "b\n"}},
      {"last line without ending", {"x\ny"}, {"x\n", "y"}},
      {"line across reads", {"ab", "cd", "e\n"}, {"abcde\n"}},
      {"pending part ends at a carriage return", {"ab", "c\rd"}, {"abc\r", "d"}},
      {"empty lines kept", {"\n\n"}, {"\n", "\n"}},
      {"nothing", {}, {}},
  };
  // A row that fails reports its case name.
  for (const auto& c : cases) EXPECT_EQ(split(c.reads), c.lines) << c.name;
}

// 100,000 bytes in 8192-byte reads (12 full reads and one of 1,696), then "\n", must come out as
// one 100,001-byte line. This only holds if the default MAX_LINE_BYTES is at least that large.
TEST(LineSplitter, LinesLongerThanTheReadBufferArriveWhole) {
  const std::string big(100'000, 'x');
  std::vector<std::string> reads;
  for (std::size_t i = 0; i < big.size(); i += 8192) reads.push_back(big.substr(i, 8192));
  reads.push_back("\n");
  EXPECT_EQ(split(reads), std::vector<std::string>{big + "\n"});
}

TEST(LineSplitter, AnEndlessLineIsHandedOnInBoundedPiecesWithoutSplittingCharacters) {
  // 7 bytes at most; "é" is two bytes and must not be cut in half.
  const auto lines = split({"abcdef\xC3\xA9gh", "ij\n"}, 7);
  // Joining the pieces back together shows no byte was lost, repeated or reordered.
  std::string joined;
  for (const auto& line : lines) {
    EXPECT_LE(line.size(), 7u);
    EXPECT_TRUE(is_valid_utf8(line));
    joined += line;
  }
  EXPECT_EQ(joined, "abcdef\xC3\xA9ghij\n");
  // With a bound of 7, a cut at 7 would fall between the two bytes of "é", so the first piece
  // stops at 6 bytes.
  EXPECT_EQ(lines.front(), "abcdef");
}

TEST(Utf8Text, LossyDecodingReplacesEachMaximalInvalidSubpart) {
  // R is the three UTF-8 bytes of U+FFFD; each row's expected output shows how many replacements
  // its faults produce.
  const std::string R = "\xEF\xBF\xBD";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain ascii\n", "plain ascii\n"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE2\x82", R},                      // truncated three-byte sequence: one replacement
      {"\xE2\x82" "A", R + "A"},
      {"\xED\xA0\x80", R + R + R},          // a surrogate is never valid
      {"\xC0\xAF", R + R},                  // overlong form
      {"\xF0\x90\x80" "A", R + "A"},
      {"\xF4\x90\x80\x80", R + R + R + R},  // beyond U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      // Long runs of ASCII around the faults, at every place within eight bytes.
      {"0123456789abcdef\xFF" "ghijklmnopqrstuv", "0123456789abcdef" + R + "ghijklmnopqrstuv"},
      {"0123456\xFF" "89abcdefghijklmn", "0123456" + R + "89abcdefghijklmn"},
      {"0123456789abcde\xE2\x82", "0123456789abcde" + R},
      {"0123456\xC3\xA9" "9abcdefghijklmnop\xF0\x9F\x98\x80", "0123456\xC3\xA9" "9abcdefghijklmnop\xF0\x9F\x98\x80"},
  };
  // The second check ties the two functions together: an input counts as valid exactly when lossy
  // decoding leaves it unchanged.
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(decode_utf8_lossy(in), out);
    EXPECT_EQ(is_valid_utf8(in), in == out);
  }
}

TEST(Utf8Text, BlankMeansUnicodeWhiteSpaceOnly) {
  // Empty text counts as blank; the checks that follow show that ASCII and non-ASCII White_Space
  // characters count too.
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(" \t\r\v\f"));
  EXPECT_TRUE(is_blank("\xC2\xA0\xE3\x80\x80\xE2\x80\xA8"));  // no-break space, ideographic space, line separator
  EXPECT_FALSE(is_blank(" x "));
  EXPECT_FALSE(is_blank("\xE2\x80\x8B"));  // zero-width space is not White_Space
}

// Appends each text to a fresh RecentOutput and copies out its lines oldest first;
// KeepsTheLastTwelve relies on front() being the oldest.
std::vector<std::string> recent_after(const std::vector<std::string>& texts) {
  RecentOutput recent;
  for (const auto& text : texts) append_recent_output(recent, text);
  return {recent.lines.begin(), recent.lines.end()};
}

TEST(AppendRecentOutput, KeepsNonBlankLinesAsTheyAre) {
  // The rows show that one trailing "\n" or "\r\n" is stripped, as in "x\r\r\n" giving "x\r". A
  // lone "\r" stays, as does the padding around text. Blank lines are dropped, and one text
  // holding several lines is split into them. Text with no ending is kept whole.
  const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
      {{"a\r\n", "b\n"}, {"a", "b"}},
      {{"50%\r"}, {"50%\r"}},
      {{"  padded  \n"}, {"  padded  "}},
      {{"\n", "   \n", "\t\r\n", "\xC2\xA0\n"}, {}},
      {{"one\ntwo\n\nthree"}, {"one", "two", "three"}},
      {{"x\r\r\n"}, {"x\r"}},
      {{"error: disk full"}, {"error: disk full"}},
  };
  for (const auto& [texts, lines] : cases) EXPECT_EQ(recent_after(texts), lines);
}

TEST(AppendRecentOutput, KeepsTheLastTwelve) {
  std::vector<std::string> texts;
  std::vector<std::string> expected;
  for (int i = 1; i <= 13; ++i) {
    texts.push_back("line " + std::to_string(i) + "\n");
    if (i >= 2) expected.push_back("line " + std::to_string(i));
  }
  EXPECT_EQ(recent_after(texts), expected);
  EXPECT_EQ(recent_after({"1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n13\n14\n"}).front(), "3");
}

}  // namespace
}  // namespace zelmo::service
