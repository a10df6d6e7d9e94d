/*
 * Checks the two literal decoders, UnquoteString and ParseNumber, by calling them directly instead
 * of parsing a template. Strings come back as an optional, so a malformed literal is an empty
 * result; numbers fill in a NumberNode and report failure through the returned text, which is
 * empty on success. One number can have several readings at once, and the table pins down exactly
 * which.
 */
#include "pagetemplate/syntax/literals.hpp"

#include <gtest/gtest.h>

#include <complex>
#include <optional>
#include <string>
#include <string_view>

namespace vellum::pagetemplate {
namespace {

TEST(LiteralsTest, UnquotesStrings) {
  struct Case {
    std::string_view quoted;
    std::optional<std::string> want;  // nothing: malformed
  };
  const Case kCases[] = {
      {R"("")", ""},
      {R"("a\tb\n\\\"")", "a\tb\n\\\""},
      {R"("\x41\101\u00e9\U0001F600")", "AA\xC3\xA9\xF0\x9F\x98\x80"},
      {R"("\xff")", "\xFF"},
      {"\"\xFF\"", "\xEF\xBF\xBD"},
      {"`a\\n\"\r`", "a\\n\"\r"},
      {R"("\'")", std::nullopt},
      {R"("\q")", std::nullopt},
      {R"("\x4")", std::nullopt},
      {R"("\400")", std::nullopt},
      {R"("\uD800")", std::nullopt},
      {"\"a\nb\"", std::nullopt},
      {R"("a)", std::nullopt},
      {"`a`b`", std::nullopt},
      {"'a'", std::nullopt},
      {"\"", std::nullopt},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(UnquoteString(c.quoted), c.want) << c.quoted;
  }
}

TEST(LiteralsTest, ParsesNumbers) {
  struct Case {
    std::string_view text;
    bool complex;
    bool character;
    std::string_view error;  // "" on success
    // On success, which readings the number has, as "iufcx" letters (int, uint, float,
    // complex, hex), and the float reading.
    std::string_view kinds;
    double float_value;
  };
  // A whole value counts as an integer however it is spelled: 1e3 reads as 1000 and 0x1p4 as 16,
  // though the latter gets no 'x'. 18446744073709551615 is 2^64-1, so it fits uint but not int.
  const Case kCases[] = {
      {"42", false, false, "", "iuf", 42},
      {"-7", false, false, "", "if", -7},
      {"0x1F", false, false, "", "iufx", 31},
      {"0o17", false, false, "", "iuf", 15},
      {"0b101", false, false, "", "iuf", 5},
      {"017", false, false, "", "iuf", 15},
      {"1_000", false, false, "", "iuf", 1000},
      {"18446744073709551615", false, false, "", "uf", 18446744073709551615.0},
      {"1.5", false, false, "", "f", 1.5},
      {"1e3", false, false, "", "iuf", 1000},
      {"0x1p4", false, false, "", "iuf", 16},
      {"'a'", false, true, "", "iuf", 97},
      {"2i", false, false, "", "c", 0},
      {"1+2i", true, false, "", "c", 0},
      {"18446744073709551616", false, false, "integer overflow: \"18446744073709551616\"", "", 0},
      {"1__0", false, false, "illegal number syntax: \"1__0\"", "", 0},
      {"09", false, false, "illegal number syntax: \"09\"", "", 0},
      {"'ab'", false, true, "malformed character constant: 'ab'", "", 0},
  };
  for (const auto& c : kCases) {
    NumberNode n(0, std::string(c.text));
    EXPECT_EQ(ParseNumber(c.text, c.complex, c.character, n), c.error) << c.text;
    if (!c.error.empty()) continue;
    // Letters are appended in the fixed order i, u, f, c, x, and the table must spell them in that
    // order: 0x1F gives "iufx".
    std::string kinds;
    if (n.is_int) kinds += 'i';
    if (n.is_uint) kinds += 'u';
    if (n.is_float) kinds += 'f';
    if (n.is_complex) kinds += 'c';
    if (n.is_hex_int) kinds += 'x';
    EXPECT_EQ(kinds, c.kinds) << c.text;
    // Rows without 'f' carry a filler 0 that is not compared.
    if (n.is_float) {
      EXPECT_EQ(n.float_value, c.float_value) << c.text;
    }
  }
}

TEST(LiteralsTest, ComplexNumbersKeepBothParts) {
  NumberNode n(0, "1.5+2i");
  ASSERT_EQ(ParseNumber("1.5+2i", true, false, n), "");
  EXPECT_TRUE(n.is_complex);
  EXPECT_EQ(n.complex_value, std::complex<double>(1.5, 2));
}

}  // namespace
}  // namespace vellum::pagetemplate
