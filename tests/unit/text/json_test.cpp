#include "text/json.hpp"

#include <gtest/gtest.h>

namespace vellum::text {
namespace {

TEST(JsonEscape, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  const Case kCases[] = {
      {"", ""},
      {"Not Found", "Not Found"},
      {R"(say "hi" \ ok)", R"(say \"hi\" \\ ok)"},
      {"\b\f\n\r\t", R"(\b\f\n\r\t)"},
      {std::string_view("\x00\x01\x07\x0b\x1b\x1f", 6), R"(\u0000\u0001\u0007\u000b\u001b\u001f)"},
      {"/a?x=<b>&c", R"(/a?x=\u003cb\u003e\u0026c)"},
      {"\x7f", "\x7f"},
      {"caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe4\xb8\xad \xf0\x9f\x98\x80"},
      {"a\xe2\x80\xa8"
       "b\xe2\x80\xa9"
       "c",
       R"(a\u2028b\u2029c)"},
      {"\xe2\x80\xa7\xe2\x80\xaa", "\xe2\x80\xa7\xe2\x80\xaa"},  // neighbours stay
      {"\xff", R"(\ufffd)"},
      {"a\xc3", R"(a\ufffd)"},  // truncated at the end
      {"\xe4\xb8"
       "x",
       R"(\ufffd\ufffdx)"},                                 // truncated: one per byte
      {"\xc0\xaf", R"(\ufffd\ufffd)"},                      // overlong
      {"\xe0\x80\xaf", R"(\ufffd\ufffd\ufffd)"},            // overlong
      {"\xed\xa0\x80", R"(\ufffd\ufffd\ufffd)"},            // surrogate
      {"\xf4\x90\x80\x80", R"(\ufffd\ufffd\ufffd\ufffd)"},  // above U+10FFFF
      {"\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},             // U+10FFFF itself
      {"\x80"
       "abc",
       R"(\ufffdabc)"},
      // Runs of eight bytes and more are looked at a word at a time.
      {"/images/bench.png?v=1234567", "/images/bench.png?v=1234567"},
      {"01234567\"abcdefgh<ijklmno&", R"(01234567\"abcdefgh\u003cijklmno\u0026)"},
      {"0123456789abcde\n", R"(0123456789abcde\n)"},
      {"0123456\xc3\xa9"
       "89abcdef",
       "0123456\xc3\xa9"
       "89abcdef"},
  };
  for (const auto& c : kCases) {
    std::string out = "x";
    AppendJsonEscaped(out, c.in);
    EXPECT_EQ(out, "x" + std::string(c.want)) << c.want;
    // The form that writes into memory gives the same bytes, within its bound.
    std::string memory(MaxJsonEscapedLength(c.in.size()), '\0');
    memory.resize(static_cast<std::size_t>(WriteJsonEscaped(memory.data(), c.in) - memory.data()));
    EXPECT_EQ(memory, c.want) << c.want;
  }
}

TEST(JsonEscape, StringHasQuotes) {
  EXPECT_EQ(JsonString("Method Not Allowed"), R"("Method Not Allowed")");
  EXPECT_EQ(JsonString("<\"&"), R"("\u003c\"\u0026")");
  EXPECT_EQ(JsonString(""), R"("")");
}

}  // namespace
}  // namespace vellum::text
