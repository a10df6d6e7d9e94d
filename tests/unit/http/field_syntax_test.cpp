/*
 * Pins down the header syntax helpers with tables of inputs and expected results, from single
 * bytes up to whole values. The token checks come first, then list matching and blank trimming,
 * then the scan that finds where a token ends, and last the two length parsers. Those parsers
 * agree on what counts as digits but differ on values that are too large.
 */
#include "http/field_syntax.hpp"

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

TEST(FieldSyntax, Tokens) {
  EXPECT_TRUE(IsToken("Content-Type"));
  EXPECT_TRUE(IsToken("!#$%&'*+-.^_`|~09azAZ"));
  for (std::string_view bad : {"", "a b", "a:b", "a{", "(a)", "a\"", "a/b", "\x80"}) {
    EXPECT_FALSE(IsToken(bad)) << bad;
  }
  // The explicit length keeps the NUL inside the view; built from the bare literal, the view would
  // end at "a", a valid token.
  EXPECT_FALSE(IsToken(std::string_view("a\0b", 3)));
  // Media types of host files allow braces, which a header name does not.
  EXPECT_TRUE(kMediaTokenChar['{'] && kMediaTokenChar['}']);
  EXPECT_FALSE(kMediaTokenChar['='] || kMediaTokenChar['"'] || kMediaTokenChar[0x7f]);
}

TEST(FieldSyntax, ListTokens) {
  struct Case {
    std::string_view value;
    bool close;
  } const cases[] = {
      {"close", true},      {"Keep-Alive, CLOSE", true}, {" \tclose\t ", true},
      {"closed", false},    {"keep-alive", false},       {"", false},
      {",, close ,", true}, {"clo se", false},
  };
  // Elements match whole and in any case, so "closed" fails while ",, close ,", with its empty
  // elements, passes.
  for (const Case& c : cases) EXPECT_EQ(HasListToken(c.value, "close"), c.close) << c.value;
  EXPECT_EQ(TrimOws(" \t a \t "), "a");
  // Only spaces and tabs are trimmed; CR and LF stay.
  EXPECT_EQ(TrimOws("\r a\n"), "\r a\n");
}

TEST(FieldSyntax, TrimOwsKeepsTheViewInPlace) {
  struct Case {
    std::string_view in;
    std::size_t offset;  // where the trimmed view begins within `in`
    std::size_t size;
  } const cases[] = {
      {"", 0, 0},    {" ", 1, 0},       {" \t ", 3, 0}, {"a", 0, 1},           {" a", 1, 1},
      {"a\t", 0, 1}, {"\ta b\t", 1, 3}, {"\v a", 0, 3}, {" 127.0.0.1 ", 1, 9},
  };
  for (const Case& c : cases) {
    const std::string_view out = TrimOws(c.in);
    // Comparing pointers shows that the result is a part of the input, even when empty: " \t "
    // gives a view of size 0 at offset 3.
    EXPECT_EQ(out.data(), c.in.data() + c.offset) << c.in;
    EXPECT_EQ(out.size(), c.size) << c.in;
  }
}

TEST(FieldSyntax, SpanOfStopsAtTheFirstRefusedByte) {
  struct Case {
    std::string_view in;
    std::size_t from;
    std::size_t want;
  } const cases[] = {
      {"", 0, 0},
      {"GET / HTTP/1.1", 0, 3},
      {"Host: h", 0, 4},
      {"User-Agent: cg", 0, 10},
      {"abcdefgh", 0, 8},
      {"abcdefg:", 0, 7},
      {"abcd efgh", 0, 4},
      {"abc\x80"
       "def",
       0, 3},
      {"a b c", 2, 3},
      {"a:", 2, 2},
  };
  // The result is an index into the whole view, not a count from the start: "a b c" from 2 accepts
  // "b" and stops at 3.
  for (const Case& c : cases) EXPECT_EQ(SpanOf(kTokenChar, c.in, c.from), c.want) << c.in;
}

TEST(FieldSyntax, ContentLength) {
  struct Case {
    std::string_view digits;
    bool ok;
    std::uint64_t value;
  } const cases[] = {
      {"0", true, 0},
      {"0042", true, 42},
      {"4611686018427387909", true, 4611686018427387909u},
      {"4611686018427387910", false, 0},
      {"99999999999999999999", false, 0},
      {"", false, 0},
      {"+1", false, 0},
      {"1 ", false, 0},
      {"1,1", false, 0},
  };
  for (const Case& c : cases) {
    // No case expects 7, so a parser that reports success without storing a value fails.
    std::uint64_t n = 7;
    EXPECT_EQ(ParseContentLength(c.digits, n), c.ok) << c.digits;
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.digits;
    }
  }
}

// A request's length is valid whenever it is digits; beyond what a reply's may be, it reads
// as more than vellum would ever skip.
TEST(FieldSyntax, RequestContentLength) {
  struct Case {
    std::string_view digits;
    bool ok;
    std::uint64_t value;
  } const cases[] = {
      {"0", true, 0},
      {"0042", true, 42},
      {"4611686018427387909", true, 4611686018427387909u},
      {"4611686018427387910", true, UINT64_MAX},
      {"9223372036854775807", true, UINT64_MAX},
      {"18446744073709551616", true, UINT64_MAX},
      {"00000000000000000000000000000001", true, 1},
      {"", false, 0},
      {"+1", false, 0},
      {"1 ", false, 0},
      {"99999999999999999999x", false, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t n = 7;
    // Overflow must not end the check for digits: twenty nines followed by "x" are still refused.
    EXPECT_EQ(ParseRequestContentLength(c.digits, n), c.ok) << c.digits;
    if (c.ok) {
      EXPECT_EQ(n, c.value) << c.digits;
    }
  }
}

}  // namespace
}  // namespace vellum::http
