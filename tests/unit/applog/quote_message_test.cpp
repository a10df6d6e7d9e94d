/*
 * Checks that AppendQuotedMessage appends a message in double quotes, keeping printable UTF-8 and
 * escaping the rest.
 */
#include "applog/quote_message.hpp"

#include <gtest/gtest.h>

namespace vellum::applog {
namespace {

TEST(QuoteMessage, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Bytes outside valid UTF-8 become one two-digit hex escape each, while valid but unprintable
  // characters beyond ASCII get a Unicode escape of four or eight digits. The case with a NUL
  // passes its length of 5, since a plain literal would end at that byte.
  const Case kCases[] = {
      {"", R"("")"},
      {"listen tcp :5000", R"("listen tcp :5000")"},
      {"\"\\", R"("\"\\")"},
      {"\a\b\f\n\r\t\v", R"("\a\b\f\n\r\t\v")"},
      {std::string_view("\x00\x01\x1b\x1f\x7f", 5), R"("\x00\x01\x1b\x1f\x7f")"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 e\xcc\x81",
       "\"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80 e\xcc\x81\""},
      {"\xff", R"("\xff")"},
      {"a\xc3", R"("a\xc3")"},                        // truncated sequence
      {"\xc0\xaf", R"("\xc0\xaf")"},                  // overlong
      {"\xed\xa0\x80", R"("\xed\xa0\x80")"},          // surrogate
      {"\xf4\x90\x80\x80", R"("\xf4\x90\x80\x80")"},  // above U+10FFFF
      {"\xc2\xa0", R"("\u00a0")"},                    // no-break space is no ASCII blank
      {"\xe2\x80\x8b\xe2\x80\xa8", R"("\u200b\u2028")"},
      {"\xee\x80\x80", R"("\ue000")"},          // private use
      {"\xf3\xa0\x80\x81", R"("\U000e0001")"},  // format character above U+FFFF
      {"\xc2\x85", R"("\u0085")"},              // C1 control
  };
  for (const auto& c : kCases) {
    // Starts non-empty to show that text already there is kept.
    std::string out = "x";
    AppendQuotedMessage(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.want;
  }
}

}  // namespace
}  // namespace vellum::applog
