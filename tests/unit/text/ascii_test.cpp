/*
 * Checks the ASCII helpers for character classes, case folding and trimming. The class tests
 * compute each expected answer from the byte's number and compare it for all 256 values, while
 * folding and trimming use chosen strings. Bytes outside ASCII must pass through unchanged and
 * belong to no class.
 */
#include "text/ascii.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vellum::text {
namespace {

TEST(AsciiClasses, EveryByte) {
  // The counter is an int because a one-byte type could not reach 256 to end the loop.
  for (int i = 0; i < 256; ++i) {
    // Where char is signed, values from 128 up turn negative here, so the helpers must cope with
    // negative characters; the expected answers use i instead.
    const char c = static_cast<char>(i);
    const bool letter = (i >= 'a' && i <= 'z') || (i >= 'A' && i <= 'Z');
    const bool digit = i >= '0' && i <= '9';
    EXPECT_EQ(IsAsciiLetter(c), letter) << i;
    EXPECT_EQ(IsAsciiDigit(c), digit) << i;
    EXPECT_EQ(IsAsciiAlnum(c), letter || digit) << i;
    EXPECT_EQ(IsAsciiHexDigit(c), digit || (i >= 'a' && i <= 'f') || (i >= 'A' && i <= 'F')) << i;
    // The vertical tab is the one byte on which the two kinds of space differ.
    const bool html_space = i == ' ' || i == '\t' || i == '\n' || i == '\f' || i == '\r';
    EXPECT_EQ(IsHTMLSpace(c), html_space) << i;
    EXPECT_EQ(IsAsciiSpace(c), html_space || i == '\v') << i;
    EXPECT_EQ(IsAsciiControl(c), i < 0x20 || i == 0x7F) << i;
    EXPECT_EQ(AsciiLower(c), i >= 'A' && i <= 'Z' ? static_cast<char>(i + 32) : c) << i;
    const int hex = digit                    ? i - '0'
                    : (i >= 'a' && i <= 'f') ? i - 'a' + 10
                    : (i >= 'A' && i <= 'F') ? i - 'A' + 10
                                             : -1;
    EXPECT_EQ(HexDigitValue(c), hex) << i;
  }
}

TEST(AsciiCase, FoldsOnlyAsciiLetters) {
  struct Case {
    std::string_view a, b;
    bool equal;
  } const cases[] = {
      {"Content-Length", "content-length", true},
      {"", "", true},
      {"ABC", "abcd", false},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are no letters
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // É and é: not ASCII
      {"x-Y", "X-y", true},
      // Names of eight bytes and more are compared a word at a time where they agree.
      {"If-Match", "If-MatcH", true},
      {"If-Modified-Since", "If-Modified-Since", true},
      {"If-Modified-Since", "If-Modified-Sincf", false},  // in the last, overlapping word
      {"If-Modified-Since", "if-modified-since", true},
      {"X-Forwarded-For!", "X-Forwarded-For?", false},
      {"Content-Length\r", "Content-Length-", false},
  };
  for (const Case& c : cases) {
    // Each pair is compared both ways round, since the answer must not depend on the order.
    EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " " << c.b;
    EXPECT_EQ(EqualsIgnoreCase(c.b, c.a), c.equal) << c.b << " " << c.a;
  }
  EXPECT_TRUE(StartsWithIgnoreCase("<!DOCTYPE html>", "<!doctype HTML"));
  // A text shorter than the prefix cannot start with it, although all its bytes agree.
  EXPECT_FALSE(StartsWithIgnoreCase("<!DOC", "<!doctype"));
  EXPECT_EQ(AsciiLowered("Text/HTML; Charset=\xC3\x89"), "text/html; charset=\xC3\x89");
}

TEST(TrimChars, BothEndsOnly) {
  EXPECT_EQ(TrimChars(" \t a b \t ", " \t"), "a b");
  EXPECT_EQ(TrimChars("\r\n1-2\n", " \t"), "\r\n1-2\n");
  EXPECT_EQ(TrimChars("\v x \f", kAsciiSpaces), "x");
  // The vertical tab is no HTML space, so it stops the trimming at the front, while the form feed
  // and space at the end still go.
  EXPECT_EQ(TrimChars("\v x \f", kHTMLSpaces), "\v x");
  EXPECT_EQ(TrimChars("   ", " "), "");
  EXPECT_EQ(TrimChars("", " "), "");
}

}  // namespace
}  // namespace vellum::text
