/*
 * Checks how text is quoted for display: in double quotes with escapes, in backquotes where the
 * text allows it, and cut to a number of characters first. Code points are also formatted by
 * number.
 */
#include "text/quote.hpp"

#include <gtest/gtest.h>

namespace vellum::text {
namespace {

TEST(Quote, EscapesQuotesBackslashesAndNonPrintables) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"", R"("")"},
      {"abc", R"("abc")"},
      {"say \"hi\"", R"("say \"hi\"")"},
      {"a\\b", R"("a\\b")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x1b\x7f", 3), R"("\x00\x1b\x7f")"},
      {"\xFF", R"("\xff")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xE2\x80\xA8", R"("\u2028")"},
      {"\xF3\xA0\x80\x81", R"("\U000e0001")"},
      {"'", R"("'")"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Quote(c.in), c.want) << c.in;
}

TEST(Quote, BackquotesWhenPossible) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"views/*.html", "`views/*.html`"},
      {"a b \"c\" caf\xC3\xA9", "`a b \"c\" caf\xC3\xA9`"},
      {"a`b", R"("a`b")"},
      {"a\nb", R"("a\nb")"},
      {"\xFF", R"("\xff")"},
      // Anything non-printable is escaped, so it takes the double quotes.
      {"a\tb", R"("a\tb")"},
      {"a\xE2\x80\xA8"
       "b",
       R"("a\u2028b")"},
      {"\xC2\xA0", R"("\u00a0")"},
      {"\xEF\xBB\xBF", R"("\ufeff")"},
  };
  for (const auto& c : kCases) EXPECT_EQ(QuoteBackquoted(c.in), c.want) << c.in;
}

// The limit counts input characters, not bytes or escapes: a leading quote takes one of the ten
// places, leaving room for "a" to "i".
TEST(Quote, CutsToCharactersBeforeQuoting) {
  EXPECT_EQ(QuoteCut("abcdefghijkl", 10), R"("abcdefghij")");
  EXPECT_EQ(QuoteCut("\"abcdefghijk\"", 10), R"("\"abcdefghi")");
  EXPECT_EQ(QuoteCut("\xC3\xA9\xC3\xA9\xC3\xA9", 2), "\"\xC3\xA9\xC3\xA9\"");
  EXPECT_EQ(QuoteCut("ab", 10), R"("ab")");
}

// The number has at least four hex digits, and the character follows only when it is printable.
TEST(Quote, FormatsCodePoints) {
  EXPECT_EQ(FormatCodePoint('!'), "U+0021 '!'");
  EXPECT_EQ(FormatCodePoint(0xE9), "U+00E9 '\xC3\xA9'");
  EXPECT_EQ(FormatCodePoint(0x1F600), "U+1F600 '\xF0\x9F\x98\x80'");
  EXPECT_EQ(FormatCodePoint(1), "U+0001");
  EXPECT_EQ(FormatCodePoint(0xA0), "U+00A0");
}

}  // namespace
}  // namespace vellum::text
