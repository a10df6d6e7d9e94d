/*
 * Checks UTF-8 decoding, encoding, counting, cutting and validation, and then the character
 * classes of single code points. Invalid input is part of most tables, because the helpers must
 * give a defined answer for it. Expected strings are spelled as bytes, so they do not depend on
 * the encoding of the source.
 */
#include "text/utf8.hpp"

#include <gtest/gtest.h>

#include "support/exact_copy.hpp"

namespace vellum::text {
namespace {

TEST(Utf8, DecodesValidAndRejectsInvalidSequences) {
  struct Case {
    std::string_view in;
    char32_t rune;
    std::size_t width;
  };
  // An invalid sequence gives kRuneError with width 1, so a caller can step over one byte and go
  // on. Width tells the other cases apart: 0 for empty input and 3 for a U+FFFD that is really in
  // the text.
  const Case kCases[] = {
      {"", kRuneError, 0},
      {"a", 'a', 1},
      {"\xC3\xA9x", 0xE9, 2},
      {"\xE2\x82\xAC", 0x20AC, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},
      {"\xFF", kRuneError, 1},
      {"\xC3", kRuneError, 1},              // truncated
      {"\xC0\x80", kRuneError, 1},          // overlong NUL
      {"\xE0\x80\xAF", kRuneError, 1},      // overlong
      {"\xED\xA0\x80", kRuneError, 1},      // surrogate
      {"\xF4\x90\x80\x80", kRuneError, 1},  // past U+10FFFF
      {"\xEF\xBF\xBD", kRuneError, 3},      // a real U+FFFD
  };
  for (const auto& c : kCases) {
    const ExactCopy copy(c.in);
    DecodedRune d = DecodeRune(copy.view());
    EXPECT_EQ(static_cast<unsigned>(d.rune), static_cast<unsigned>(c.rune)) << c.in;
    EXPECT_EQ(d.width, c.width) << c.in;
  }
}

TEST(Utf8, EncodesCountsAndCuts) {
  std::string out;
  // The last value is a surrogate, which has no UTF-8 form, so U+FFFD is written for it as EF BF
  // BD.
  for (char32_t r : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600', char32_t{0xD800}})
    AppendRune(out, r);
  EXPECT_EQ(out, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBF\xBD");
  // The stray byte counts as one character, after "a" and the two-byte é.
  EXPECT_EQ(RuneCount("a\xC3\xA9\xFF"), 3u);
  // Cutting counts characters, so two of them keep three bytes here.
  EXPECT_EQ(CutRunes("h\xC3\xA9llo", 2), "h\xC3\xA9");
  EXPECT_EQ(CutRunes("ab", 5), "ab");
  EXPECT_TRUE(ValidUtf8("h\xC3\xA9"));
  EXPECT_FALSE(ValidUtf8("h\xC3"));
  // Past the first word, where runs of ASCII are checked eight bytes at a time.
  EXPECT_TRUE(ValidUtf8("abcdefghijklmnop\xE2\x82\xACqrstuvwxyz"));
  // Sixteen letters fill two words; then a three-byte sequence lacks its last byte, and "q" cannot
  // continue it.
  EXPECT_FALSE(ValidUtf8("abcdefghijklmnop\xE2\x82qrstuvwxyz"));
  // The bad byte is the 24th, the last one of the third word.
  EXPECT_FALSE(ValidUtf8("abcdefghijklmnopqrstuvw\xFF"));
}

TEST(Utf8, CharacterClasses) {
  struct Case {
    char32_t r;
    bool print, letter, digit, space;
  };
  // The plain space is the only one here that is both printable and a space; the no-break and
  // ideographic spaces are not printable. U+200B belongs to no class, despite having no visible
  // form.
  const Case kCases[] = {
      {'a', true, true, false, false},      {'_', true, false, false, false},
      {'7', true, false, true, false},      {' ', true, false, false, true},
      {'\t', false, false, false, true},    {0x7F, false, false, false, false},
      {0xA0, false, false, false, true},    {0x85, false, false, false, true},
      {0xE9, true, true, false, false},     {0x0663, true, false, true, false},  // Arabic-Indic 3
      {0x3000, false, false, false, true},  {0x2028, false, false, false, true},
      {0x200B, false, false, false, false}, {0x4E2D, true, true, false, false},
      {0x1F600, true, false, false, false}, {0xFFFD, true, false, false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsPrint(c.r), c.print) << std::hex << static_cast<unsigned>(c.r);
    EXPECT_EQ(IsLetter(c.r), c.letter) << std::hex << static_cast<unsigned>(c.r);
    EXPECT_EQ(IsDigit(c.r), c.digit) << std::hex << static_cast<unsigned>(c.r);
    EXPECT_EQ(IsSpace(c.r), c.space) << std::hex << static_cast<unsigned>(c.r);
  }
}

}  // namespace
}  // namespace vellum::text
