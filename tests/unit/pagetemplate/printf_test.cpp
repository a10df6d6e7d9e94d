/*
 * Checks Sprintf by comparing complete output strings. The first table holds well-formed calls,
 * one per verb or group of flags; the second shows that misuse is reported inside the returned
 * text, as a "%!" annotation. Many rows put bars between verbs so that padding and empty results
 * can be seen.
 */
#include "pagetemplate/exec/printf.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace vellum::pagetemplate {
namespace {

// Short makers that keep the table rows readable; annotations name their types int, float64 and
// string.
Value I(std::int64_t i) { return Value::Int(i); }
Value F(double f) { return Value::Float(f); }
Value S(std::string s) { return Value::String(std::move(s)); }

struct Case {
  std::string_view format;
  std::vector<Value> args;
  std::string_view want;
};

TEST(Printf, Verbs) {
  const double inf = std::numeric_limits<double>::infinity();
  // Precision on an integer is a minimum digit count, so 7 with %.3d gives 007 and 0 with %.0d
  // gives nothing. On strings it counts characters, not bytes: %.2s keeps "h\xC3\xA9", three
  // bytes. 2.25 lies exactly halfway and rounds to the even 2.2. %b writes 1.0 as
  // 4503599627370496p-52, which is 2^52 times 2^-52. A star takes its width or precision from the
  // argument before the value.
  const Case cases[] = {
      {"plain", {}, "plain"},
      {"%d|%5d|%-5d|%05d|%+d|% d",
       {I(42), I(42), I(42), I(-42), I(42), I(42)},
       "42|   42|42   |-0042|+42| 42"},
      {"%.3d|%.0d|%3.0d", {I(7), I(0), I(0)}, "007||   "},
      {"%b %o %O %x %X %#x %#o %#b",
       {I(5), I(8), I(8), I(255), I(255), I(255), I(8), I(5)},
       "101 10 0o10 ff FF 0xff 010 0b101"},
      {"%x", {I(-255)}, "-ff"},
      {"%c%c|%q|%U|%#U",
       {I('h'), I(0x4E16), I('a'), I(0x1F600), I('x')},
       "h\xE4\xB8\x96|'a'|U+1F600|U+0078 'x'"},
      {"%d %v %x", {Value::Uint8(98), Value::Uint8(200), Value::Uint8(10)}, "98 200 a"},
      {"%s|%v|%q|%x|% X|%.2s|%5s|%-5s|",
       {S("hi"), S("hi"), S("a\"b\n"), S("hi"), S("hi"), S("h\xC3\xA9llo"), S("ab"), S("ab")},
       "hi|hi|\"a\\\"b\\n\"|6869|68 69|h\xC3\xA9|   ab|ab   |"},
      {"%#q|%#q|%+q", {S("a b"), S("a`b"), S("\xC3\xA9")}, "`a b`|\"a`b\"|\"\\u00e9\""},
      {"%#q|%#q",
       {S("a\tb"), S("a\xE2\x80\xA8"
                     "b")},
       "\"a\\tb\"|\"a\\u2028b\""},
      {"%t %v", {Value::Bool(true), Value::Bool(false)}, "true false"},
      {"%e|%E|%.2e|%f|%.1f|%F|%8.3f|%-8.2f|%08.3f|%+.1f",
       {F(1234.5678), F(0.000123), F(1e6), F(3.14159), F(2.25), F(1.0), F(-3.14159), F(2.5),
        F(-3.5), F(1.0)},
       "1.234568e+03|1.230000E-04|1.00e+06|3.141590|2.2|1.000000|  -3.142|2.50    |-003.500|+1.0"},
      {"%g|%g|%g|%g|%.3g|%.3g|%G|%v|%.2v",
       {F(1e6), F(100000), F(1e-5), F(0.0001), F(1234.0), F(1.5), F(1e-7), F(1.5), F(3.14159)},
       "1e+06|100000|1e-05|0.0001|1.23e+03|1.5|1E-07|1.5|3.1"},
      {"%x|%X|%.1x|%b|%x",
       {F(3.0), F(-0.5), F(1.75), F(1.0), F(0)},
       "0x1.8p+01|-0X1P-01|0x1.cp+00|4503599627370496p-52|0x0p+00"},
      {"%v %v %v %5.1f", {F(inf), F(-inf), F(std::nan("")), F(inf)}, "+Inf -Inf NaN  +Inf"},
      {"%v|%.1f|%e",
       {Value::Complex({1, 2}), Value::Complex({1.25, -0.5}), Value::Complex({1, 0})},
       "(1+2i)|(1.2-0.5i)|(1.000000e+00+0.000000e+00i)"},
      {"%v %d %s|%#v",
       {Value::Page(), Value::Page(), Value::Page(), Value::Page()},
       "{} {} {}|main.Page{}"},
      {"%v|%5v|%T %T %T",
       {Value::Nil(), Value::Nil(), Value::Nil(), I(1), Value::Page()},
       "<nil>|<nil>|<nil> int main.Page"},
      {"%*d|%-*d|%.*f", {I(4), I(7), I(3), I(7), I(2), F(3.14159)}, "   7|7  |3.14"},
      {"%[2]d %[1]d", {I(1), I(2)}, "2 1"},
      {"100%%", {}, "100%"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
  }
}

TEST(Printf, Annotations) {
  // A wrong type prints the verb with the argument's type and value; nil has no type and shows as
  // <nil>. A star whose argument is not an integer uses that argument up, reports BADWIDTH or
  // BADPREC and still formats the next one. An oversized width is dropped the same way, so the 1
  // is printed without padding. Leftover arguments are listed after EXTRA.
  const Case cases[] = {
      {"%d", {S("hi")}, "%!d(string=hi)"},
      {"%s", {}, "%!s(MISSING)"},
      {"%d %d", {I(1)}, "1 %!d(MISSING)"},
      {"x", {I(1)}, "x%!(EXTRA int=1)"},
      {"%d", {I(1), S("a"), Value::Nil()}, "1%!(EXTRA string=a, <nil>)"},
      {"50%", {}, "50%!(NOVERB)"},
      {"%-", {}, "%!(NOVERB)"},
      {"%*d", {S("x"), I(1)}, "%!(BADWIDTH)1"},
      {"%.*d", {S("x"), I(1)}, "%!(BADPREC)1"},
      {"%[3]d", {I(1)}, "%!d(BADINDEX)"},
      {"%z", {I(1)}, "%!z(int=1)"},
      {"%f", {I(1)}, "%!f(int=1)"},
      {"%d", {Value::Bool(true)}, "%!d(bool=true)"},
      {"%d", {F(1.5)}, "%!d(float64=1.5)"},
      {"%d", {Value::Nil()}, "%!d(<nil>)"},
      {"%9999999d", {I(1)}, "%!(BADWIDTH)1"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sprintf(c.format, c.args), c.want) << c.format;
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
