/*
 * Checks what each kind of escaper does to text, to script values and to argument lists, mostly
 * with tables of input and exact expected output. Text rows go through AppendEscapedText by way of
 * a small helper, while value rows go through both AppendEscaper and CallEscaper, which must
 * agree. Later tests cover how several arguments are joined into text before escaping, when the
 * original buffer is handed back, and the mapping between ids and names. The tests share no
 * mutable state, so they can run in any order.
 */
#include "pagetemplate/exec/escape_functions.hpp"

#include <gtest/gtest.h>

#include "support/exact_copy.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace vellum::pagetemplate {
namespace {

using E = EscaperId;

struct TextCase {
  EscaperId id;
  // A row with an embedded NUL must pass its length, as in string_view("a\0b", 3); built from the
  // bare literal, the view would end at the NUL and the case would test only "a".
  std::string_view input;
  std::string_view want;
};

// Starts the output with "[" to check that the escaper appends. If it overwrote the buffer
// instead, substr(1) would cut the first character of the result and the comparison would fail, or
// throw if the buffer were left empty.
std::string Escape(EscaperId id, std::string_view text) {
  const ExactCopy copy(text);
  std::string out = "[";
  AppendEscapedText(id, copy.view(), out);
  return out.substr(1);
}

TEST(EscapeFunctionsTest, Text) {
  // Some results depend on neighbouring characters. In CSS, a quote before "1" becomes "\22 1",
  // because without the space the digit would join the hex escape; before "x" no space is needed.
  // URL normalising keeps a valid "%41" but turns "%4g" into "%254g", whereas URL escaping encodes
  // every percent sign. Srcset candidates are judged one by one, so a bad second entry leaves "
  // /a.png" intact. kReferenceBreak encodes a leading letter, digit, "#" or ";" so that it can't
  // continue a character reference begun by the text before it: "#39;" becomes "&#35;39;".
  const TextCase kCases[] = {
      {E::kHTMLEscape, "plain text é", "plain text é"},
      {E::kHTMLEscape, "<b>\"a+b\" & 'c'</b>",
       "&lt;b&gt;&#34;a&#43;b&#34; &amp; &#39;c&#39;&lt;/b&gt;"},
      {E::kHTMLEscape, std::string_view("a\0b", 3),
       "a\xEF\xBF\xBD"
       "b"},
      {E::kAttrEscape, "\"><script>", "&#34;&gt;&lt;script&gt;"},
      {E::kUnquotedAttrEscape, "", "vellumFiltered"},
      {E::kUnquotedAttrEscape, "a b", "a&#32;b"},
      {E::kUnquotedAttrEscape, "\t\n\v\f\r\"&'+<=>`",
       "&#9;&#10;&#11;&#12;&#13;&#34;&amp;&#39;&#43;&lt;&#61;&gt;&#96;"},
      {E::kUnquotedAttrEscape, std::string_view("\0", 1), "&#xfffd;"},
      {E::kUnquotedAttrEscape, "\xEF\xB7\x90\xEF\xBF\xBF\xEF\xBF\xBD", "&#xfdd0;&#xffff;&#xfffd;"},
      {E::kUnquotedAttrEscape, "\xEF", "\xEF"},
      {E::kAttrNameFilter, "", "vellumFiltered"},
      {E::kAttrNameFilter, "Title", "title"},
      {E::kAttrNameFilter, "foo", "foo"},
      {E::kAttrNameFilter, "onclick", "vellumFiltered"},
      {E::kAttrNameFilter, "onfoo", "vellumFiltered"},
      {E::kAttrNameFilter, "href", "vellumFiltered"},
      {E::kAttrNameFilter, "xsrc", "vellumFiltered"},
      {E::kAttrNameFilter, "style", "vellumFiltered"},
      {E::kAttrNameFilter, "srcdoc", "vellumFiltered"},
      {E::kAttrNameFilter, "type", "vellumFiltered"},
      {E::kAttrNameFilter, "data-x", "vellumFiltered"},
      {E::kAttrNameFilter, "a b", "vellumFiltered"},
      {E::kCommentStep, "*/ </script>", ""},
      {E::kURLFilter, "http://x/", "http://x/"},
      {E::kURLFilter, "HTTPS://x/", "HTTPS://x/"},
      {E::kURLFilter, "mailto:a@b", "mailto:a@b"},
      {E::kURLFilter, "javascript:alert(1)", "#vellumFiltered"},
      {E::kURLFilter, "data:text/html,x", "#vellumFiltered"},
      {E::kURLFilter, " javascript:x", "#vellumFiltered"},
      {E::kURLFilter, "/a:b", "/a:b"},
      {E::kURLFilter, "a/b:c", "a/b:c"},
      {E::kURLNormalise, "/a b", "/a%20b"},
      {E::kURLNormalise, "!#$&*+,/:;=?@[]-._~aZ9", "!#$&*+,/:;=?@[]-._~aZ9"},
      {E::kURLNormalise, "'()\"<>`{}|\\^ %", "%27%28%29%22%3c%3e%60%7b%7d%7c%5c%5e%20%25"},
      {E::kURLNormalise, "%41%4g%", "%41%254g%25"},
      {E::kURLNormalise, "é", "%c3%a9"},
      {E::kURLEscape, "a b&c", "a%20b%26c"},
      {E::kURLEscape, "%41/?#", "%2541%2f%3f%23"},
      {E::kSrcsetEscape, "/a.png 2x, /b.png 100w", "/a.png 2x, /b.png 100w"},
      {E::kSrcsetEscape, "/b c.png", "#vellumFiltered"},
      {E::kSrcsetEscape, " /a.png, javascript:x 1x", " /a.png,#vellumFiltered"},
      {E::kSrcsetEscape, "/a.png 1.5x", "#vellumFiltered"},
      {E::kSrcsetEscape, "/a'b.png 100w", "/a%27b.png 100w"},
      {E::kJSStrEscape, "</script>", "\\u003c\\/script\\u003e"},
      {E::kJSStrEscape, "a\"'`&+\\\t\n\f\r\v\x01",
       "a\\u0022\\u0027\\u0060\\u0026\\u002b\\\\\\t\\n\\f\\r\\u000b\\u0001"},
      {E::kJSStrEscape, "\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xA7", "\\u2028\\u2029\xE2\x80\xA7"},
      {E::kJSStrEscape, "${x}", "${x}"},
      {E::kJSTmplLitEscape, "${x}`", "\\u0024\\u007bx\\u007d\\u0060"},
      {E::kJSRegexpEscape, "", "(?:)"},
      {E::kJSRegexpEscape, "a.b*c", "a\\.b\\*c"},
      {E::kJSRegexpEscape, "$()*-.?[]^{|}", "\\$\\(\\)\\*\\x2d\\.\\?\\[\\]\\^\\{\\|\\}"},
      {E::kJSRegexpEscape, "/\\\"'&+<>`\n",
       "\\/\\\\\\u0022\\u0027\\u0026\\u002b\\u003c\\u003e`\\n"},
      {E::kCSSValueFilter, "red", "red"},
      {E::kCSSValueFilter, "#fff", "#fff"},
      {E::kCSSValueFilter, "expression(alert(1))", "vellumFiltered"},
      {E::kCSSValueFilter, "ExPrEsSiOn", "vellumFiltered"},
      {E::kCSSValueFilter, "\\65 xpression", "vellumFiltered"},
      {E::kCSSValueFilter, "-moz-binding", "vellumFiltered"},
      {E::kCSSValueFilter, "a--b", "vellumFiltered"},
      {E::kCSSValueFilter, "-a-b", "-a-b"},
      {E::kCSSValueFilter, "url(x)", "vellumFiltered"},
      {E::kCSSValueFilter, "a;b", "vellumFiltered"},
      {E::kCSSValueFilter, "\\3b", "vellumFiltered"},
      {E::kCSSValueFilter, "\\72 ed", "red"},
      {E::kCSSValueFilter, "a\\", "vellumFiltered"},
      {E::kCSSValueFilter, "</style>", "vellumFiltered"},
      {E::kCSSEscape, "a\"b", "a\\22 b"},
      {E::kCSSEscape, "\"x", "\\22x"},
      {E::kCSSEscape, "\"1", "\\22 1"},
      {E::kCSSEscape, "x\"", "x\\22 "},
      {E::kCSSEscape, "\\a", "\\\\a"},
      {E::kCSSEscape, std::string_view("\0\t\n\f\r&'()+/:;<>{}", 17),
       "\\0 \\9 \\a \\c \\d\\26\\27\\28\\29\\2b\\2f\\3a\\3b\\3c\\3e\\7b\\7d "},
      {E::kReferenceBreak, "", ""},
      {E::kReferenceBreak, "a;b", "&#97;;b"},
      {E::kReferenceBreak, "#39;", "&#35;39;"},
      {E::kReferenceBreak, ";", "&#59;"},
      {E::kReferenceBreak, "7", "&#55;"},
      {E::kReferenceBreak, "&#34;x", "&#34;x"},
      {E::kReferenceBreak, " x", " x"},
      {E::kReferenceBreak, "%41", "%41"},
  };
  for (const auto& c : kCases) {
    // The escaper name and input are streamed because all rows share this one line; EXPECT lets
    // the remaining rows run after a mismatch.
    EXPECT_EQ(Escape(c.id, c.input), c.want) << EscaperName(c.id) << " " << c.input;
  }
}

struct ValueCase {
  // A whole argument list rather than one value, since the number of arguments changes the result:
  // a lone nil gives null, but nil between two strings vanishes.
  std::vector<Value> args;
  std::string_view want;
};

// Numbers, booleans and null come out padded with spaces so they can't fuse with adjacent script
// tokens; quoted strings and objects need no padding. Several arguments are first joined into one
// string, so 1 and 2 give "1 2" in quotes. Values JSON can't represent become null, preceded by a
// comment holding the error.
TEST(EscapeFunctionsTest, ScriptValues) {
  // JSON has no infinity, so this value reaches the error path.
  const double inf = std::numeric_limits<double>::infinity();
  const ValueCase kCases[] = {
      {{Value::Int(42)}, " 42 "},
      {{Value::Int(-7)}, " -7 "},
      {{Value::Uint8(98)}, " 98 "},
      {{Value::Bool(true)}, " true "},
      {{Value::Float(1.5)}, " 1.5 "},
      {{Value::Float(1e6)}, " 1000000 "},
      {{Value::Float(1e21)}, " 1e+21 "},
      {{Value::Float(1e-7)}, " 1e-7 "},
      {{Value::Float(-0.5)}, " -0.5 "},
      {{Value::String("x")}, "\"x\""},
      {{Value::String("</script><!--&")}, "\"\\u003c/script\\u003e\\u003c!--\\u0026\""},
      {{Value::String("a\xE2\x80\xA8")}, "\"a\\u2028\""},
      {{Value::Page()}, "{}"},
      {{Value::Nil()}, " null "},
      {{Value::Int(1), Value::Int(2)}, "\"1 2\""},
      {{Value::String("a"), Value::Nil(), Value::String("b")}, "\"ab\""},
      {{Value::Complex({1, 2})}, " /* json: unsupported type: complex128 */null "},
      {{Value::Float(inf)}, " /* json: unsupported value: +Inf */null "},
  };
  for (const auto& c : kCases) {
    std::string out;
    AppendEscaper(E::kJSValEscape, c.args, out);
    EXPECT_EQ(out, c.want);
    // The returned value must match the appended text exactly, padding included.
    EXPECT_EQ(CallEscaper(E::kJSValEscape, c.args).AsString(), c.want);
  }
}

TEST(EscapeFunctionsTest, ValuesBecomeText) {
  const std::vector<Value> one_int = {Value::Int(3)};
  EXPECT_EQ(CallEscaper(E::kHTMLEscape, one_int).AsString(), "3");
  // A space goes only between neighbours that are both non-strings: 1 and 2 are separated, "<"
  // follows directly, and nil adds nothing, giving "1 2<" before escaping.
  const std::vector<Value> mixed = {Value::Int(1), Value::Int(2), Value::String("<"), Value::Nil()};
  EXPECT_EQ(CallEscaper(E::kHTMLEscape, mixed).AsString(), "1 2&lt;");
  const std::vector<Value> nil = {Value::Nil()};
  EXPECT_EQ(CallEscaper(E::kHTMLEscape, nil).AsString(), "");
  // Nil becomes empty text, which this escaper replaces with a placeholder, because an unquoted
  // attribute with no value would take the markup after it as its value.
  EXPECT_EQ(CallEscaper(E::kUnquotedAttrEscape, nil).AsString(), "vellumFiltered");
  const std::vector<Value> page = {Value::Page()};
  EXPECT_EQ(CallEscaper(E::kHTMLEscape, page).AsString(), "{}");
  // Plain text formatting gives 1e+06, whose plus sign is then escaped; the script escaper writes
  // the same number as 1000000.
  const std::vector<Value> plus = {Value::Float(1e6)};
  EXPECT_EQ(CallEscaper(E::kHTMLEscape, plus).AsString(), "1e&#43;06");
}

TEST(EscapeFunctionsTest, UnchangedBorrowedStringIsReturnedAsIs) {
  // The borrowed text has to outlive both the argument list and the result, which points into it.
  static const std::string kText = "nothing to escape here";
  const std::vector<Value> args = {Value::BorrowedString(kText)};
  const Value v = CallEscaper(E::kHTMLEscape, args);
  // Compares addresses, not contents, so an equal copy would fail here.
  EXPECT_EQ(v.AsString().data(), kText.data());
  const std::vector<Value> needs = {Value::BorrowedString("a<b")};
  EXPECT_EQ(CallEscaper(E::kHTMLEscape, needs).AsString(), "a&lt;b");
}

TEST(EscapeFunctionsTest, NamesRoundTrip) {
  // Relies on the ids running without gaps from 0 to kEscaperCount - 1. Two ids sharing a name
  // would fail, as the lookup can return only one of them.
  for (int i = 0; i < kEscaperCount; ++i) {
    const auto id = static_cast<EscaperId>(i);
    EXPECT_EQ(EscaperByName(EscaperName(id)), id);
  }
  // An unknown name yields an empty optional, not a default escaper.
  EXPECT_FALSE(EscaperByName("html").has_value());
}

}  // namespace
}  // namespace vellum::pagetemplate
