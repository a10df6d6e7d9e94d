#include "text/json.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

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

// Writing into memory copies plain runs in pieces of 4, 8 and 16 bytes that may overlap;
// appending to a string scans them its own way. At every length up to three pieces of 16,
// with a byte that escaping changes at each place, in an exactly sized buffer, both agree.
TEST(JsonEscape, EveryLengthAndPlaceOfAnEscape) {
  const std::string_view kSpecial[] = {"",  "\"", "\\",   "<",    ">",
                                       "&", "\n", "\x1f", "\x80", "\xc3\xa9"};
  for (std::size_t length = 0; length <= 48; ++length) {
    for (std::size_t at = 0; at < std::max<std::size_t>(length, 1); ++at) {
      for (std::string_view special : kSpecial) {
        std::string in;
        for (std::size_t i = 0; i < length; ++i) in += static_cast<char>('a' + i % 26);
        if (at < length) in.replace(at, 1, special);
        std::string want;
        AppendJsonEscaped(want, in);
        const auto exact = std::make_unique<char[]>(in.size());
        std::memcpy(exact.get(), in.data(), in.size());
        std::string memory(MaxJsonEscapedLength(in.size()), '\0');
        memory.resize(static_cast<std::size_t>(
            WriteJsonEscaped(memory.data(), std::string_view(exact.get(), in.size())) -
            memory.data()));
        EXPECT_EQ(memory, want) << length << " " << at;
      }
    }
  }
}

TEST(JsonEscape, StringHasQuotes) {
  EXPECT_EQ(JsonString("Method Not Allowed"), R"("Method Not Allowed")");
  EXPECT_EQ(JsonString("<\"&"), R"("\u003c\"\u0026")");
  EXPECT_EQ(JsonString(""), R"("")");
}

}  // namespace
}  // namespace vellum::text
