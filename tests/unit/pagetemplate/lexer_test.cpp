/*
 * Pulls items from Lexer one at a time and checks their kind, value, position and printed form.
 * Lex flattens the items of one template into a single line, using Kind for the names, so the
 * token table can state its expectations as plain strings. Since that line leaves out positions, a
 * separate test steps through Next by hand to check offsets and line numbers. The last test builds
 * items directly and needs no lexer.
 */
#include "pagetemplate/syntax/lexer.hpp"

#include <gtest/gtest.h>

#include "support/exact_copy.hpp"

#include <string>
#include <vector>

namespace vellum::pagetemplate {
namespace {

// Gives the short name that Lex prints for an item type. Types without a case share "kw", so
// keywords, nil and the dot are told apart by the value printed after it, as in "kw:if" and
// "kw:.".
std::string_view Kind(ItemType t) {
  switch (t) {
    case ItemType::kError:
      return "error";
    case ItemType::kBool:
      return "bool";
    case ItemType::kChar:
      return "char";
    case ItemType::kCharConstant:
      return "charconst";
    case ItemType::kComplex:
      return "complex";
    case ItemType::kAssign:
      return "=";
    case ItemType::kDeclare:
      return ":=";
    case ItemType::kEOF:
      return "EOF";
    case ItemType::kField:
      return "field";
    case ItemType::kIdentifier:
      return "ident";
    case ItemType::kLeftDelim:
      return "{{";
    case ItemType::kLeftParen:
      return "(";
    case ItemType::kNumber:
      return "num";
    case ItemType::kPipe:
      return "|";
    case ItemType::kRawString:
      return "raw";
    case ItemType::kRightDelim:
      return "}}";
    case ItemType::kRightParen:
      return ")";
    case ItemType::kSpace:
      return "_";
    case ItemType::kString:
      return "str";
    case ItemType::kText:
      return "text";
    case ItemType::kVariable:
      return "var";
    default:
      return "kw";
  }
}

// Tokens as "kind" or "kind:value", joined by blanks; punctuation and blanks print bare.
std::string Lex(std::string_view in) {
  // The copy has to outlive the lexer and every item it returns; values are appended to out while
  // it is still alive.
  const ExactCopy copy(in);
  Lexer lex(copy.view());
  std::string out;
  // The bound keeps a lexer that never reaches its end from hanging the test. After 1000 items the
  // output is simply compared and fails to match.
  for (int guard = 0; guard < 1000; ++guard) {
    Item it = lex.Next();
    if (!out.empty()) out += ' ';
    out += Kind(it.type);
    // Kinds listed here print without their value, so a run of blanks shows as a single "_"
    // whatever its length.
    switch (it.type) {
      case ItemType::kLeftDelim:
      case ItemType::kRightDelim:
      case ItemType::kSpace:
      case ItemType::kAssign:
      case ItemType::kDeclare:
      case ItemType::kPipe:
      case ItemType::kLeftParen:
      case ItemType::kRightParen:
      case ItemType::kEOF:
        break;
      default:
        out += ':';
        out += it.val;
    }
    // Nothing is pulled after an error, which is why the rows for bad input end in "error:" and a
    // message, with no EOF.
    if (it.type == ItemType::kEOF || it.type == ItemType::kError) break;
  }
  return out;
}

// A trim marker includes one blank of its own. "{{- . -}}" therefore gives no space item, but the
// two blanks in "{{.  -}}" leave one "_" before the right delimiter. A comment yields no items at
// all, not even delimiters.
TEST(Lexer, Tokens) {
  struct Case {
    std::string_view in;
    std::string_view want;
  };
  // Since items are joined by a blank, "text:a  {{" with two blanks means that the text itself was
  // "a ". A sum of two numbers is one item only when the second part is imaginary: "1+2i" is
  // complex, "1+2" is a syntax error.
  const Case kCases[] = {
      {"", "EOF"},
      {"plain text\n", "text:plain text\n EOF"},
      {"a{{.}}b", "text:a {{ kw:. }} text:b EOF"},
      {"{{.X.Y $ $x $x.Z}}",
       "{{ field:.X field:.Y _ var:$ _ var:$x _ var:$x field:.Z }}"
       " EOF"},
      {"{{if true}}{{else}}{{end}}", "{{ kw:if _ bool:true }} {{ kw:else }} {{ kw:end }} EOF"},
      {"{{range $i, $e := .}}", "{{ kw:range _ var:$i char:, _ var:$e _ := _ kw:. }} EOF"},
      {"{{$x = nil}}", "{{ var:$x _ = _ kw:nil }} EOF"},
      {"{{block define template with break continue}}",
       "{{ kw:block _ kw:define _ kw:template _ kw:with _ kw:break _ kw:continue }} EOF"},
      {"{{printf \"%d\" 1 | html}}",
       "{{ ident:printf _ str:\"%d\" _ num:1 _ | _ ident:html }} EOF"},
      {"{{(len .)}}", "{{ ( ident:len _ kw:. ) }} EOF"},
      {"{{r\xC3\xA9sum\xC3\xA9 x_1 \xD9\xA3}}",
       "{{ ident:r\xC3\xA9sum\xC3\xA9 _ ident:x_1 _ ident:\xD9\xA3 }} EOF"},
      {"{{`a\nb` \"c\\\"d\" 'x' '\\''}}",
       "{{ raw:`a\nb` _ str:\"c\\\"d\" _ charconst:'x' _ charconst:'\\'' }} EOF"},
      {"{{! , @}}", "{{ char:! _ char:, _ char:@ }} EOF"},
      // Numbers: signs, bases, underscores, fractions, exponents, imaginary and complex.
      {"{{-3}}", "{{ num:-3 }} EOF"},
      {"{{+7 0x1F 0o17 017 0b101 1_000 .5 1.5e-3 0x1p-2 2i 1+2i 1.5-0.5i}}",
       "{{ num:+7 _ num:0x1F _ num:0o17 _ num:017 _ num:0b101 _ num:1_000 _ num:.5 _ "
       "num:1.5e-3 _ num:0x1p-2 _ num:2i _ complex:1+2i _ complex:1.5-0.5i }} EOF"},
      // Trim markers take the white space beside them; without the blank, "-" is a sign.
      {"a \n\t{{- . -}} \n b", "text:a {{ kw:. }} text:b EOF"},
      {"a {{-3}} b", "text:a  {{ num:-3 }} text: b EOF"},
      {"a {{.  -}}  b", "text:a  {{ kw:. _ }} text:b EOF"},
      {"{{- -}}", "{{ num:- }} EOF"},  // the second "-" has no blank before it
      // Comments vanish, trimming still applies, and they may hold the right delimiter.
      {"a{{/* c */}}b", "text:a text:b EOF"},
      {"a \n{{- /* c\n}} */ -}}\n b", "text:a text:b EOF"},
      {"{{.}}", "{{ kw:. }} EOF"},
      // Errors.
      {"{{/* c */ }}", "error:comment ends before closing delimiter"},
      {"{{/* c", "error:unclosed comment"},
      {"a{{.x", "text:a {{ field:.x error:unclosed action"},
      {"{{\"abc}}", "{{ error:unterminated quoted string"},
      {"{{\"a\nb\"}}", "{{ error:unterminated quoted string"},
      {"{{`abc}}", "{{ error:unterminated raw quoted string"},
      {"{{'a}}", "{{ error:unterminated character constant"},
      {"{{: x}}", "{{ error:expected :="},
      {"{{)}}", "{{ error:unexpected right paren"},
      {"{{(.}}", "{{ ( kw:. error:unclosed left paren"},
      {"{{.x}y}}", "{{ error:bad character U+007D '}'"},
      {"{{abc-}}", "{{ error:bad character U+002D '-'"},
      {"{{$x#}}", "{{ error:bad character U+0023 '#'"},
      {"{{\x01}}", "{{ error:unrecognized character in action: U+0001"},
      {"{{\xC2\xA0}}", "{{ error:unrecognized character in action: U+00A0"},
      {"{{\xE2\x82\xAC}}", "{{ error:unrecognized character in action: U+20AC '\xE2\x82\xAC'"},
      {"{{\xFF}}", "{{ error:unrecognized character in action: U+FFFD '\xEF\xBF\xBD'"},
      {"{{1x}}", "{{ error:bad number syntax: \"1x\""},
      {"{{3-}}", "{{ error:bad number syntax: \"3-\""},
      {"{{1+2}}", "{{ error:bad number syntax: \"1+2\""},
      {"{{0x1g}}", "{{ error:bad number syntax: \"0x1g\""},
  };
  for (const auto& c : kCases) EXPECT_EQ(Lex(c.in), c.want) << c.in;
}

TEST(Lexer, LinesAndOffsets) {
  const std::string in = "a\n{{`x\ny`\n.A}}\n{{- /*\n*/ -}}\nb{{\"c\"}}";
  Lexer lex(in);
  struct Want {
    ItemType type;
    Pos pos;
    std::size_t line;
  };
  const Want kWant[] = {
      {ItemType::kText, 0, 1},        {ItemType::kLeftDelim, 2, 2},  {ItemType::kRawString, 4, 2},
      {ItemType::kSpace, 9, 3},       {ItemType::kField, 10, 4},     {ItemType::kRightDelim, 12, 4},
      {ItemType::kText, 29, 7},       {ItemType::kLeftDelim, 30, 7}, {ItemType::kString, 32, 7},
      {ItemType::kRightDelim, 35, 7}, {ItemType::kEOF, 37, 7},
  };
  for (const auto& w : kWant) {
    Item it = lex.Next();
    EXPECT_EQ(it.type, w.type) << it.val;
    EXPECT_EQ(it.pos, w.pos) << it.val;
    EXPECT_EQ(it.line, w.line) << it.val;
  }
  EXPECT_EQ(lex.Next().type, ItemType::kEOF);  // and it stays there
}

// Error items print their message as is, and keywords and the dot go in angle brackets. Other
// values are quoted and cut after ten characters: the eleven of "abcdefghijk" lose the last one
// and gain "...", while the ten of "1234567890" stay whole.
TEST(Lexer, TokensPrintForMessages) {
  struct Case {
    Item item;
    std::string_view want;
  };
  const Case kCases[] = {
      {{ItemType::kEOF, 0, 1, ""}, "EOF"},
      {{ItemType::kError, 0, 1, "unclosed action"}, "unclosed action"},
      {{ItemType::kEnd, 0, 1, "end"}, "<end>"},
      {{ItemType::kDot, 0, 1, "."}, "<.>"},
      {{ItemType::kChar, 0, 1, ","}, "\",\""},
      {{ItemType::kString, 0, 1, "\"abc\""}, R"("\"abc\"")"},
      {{ItemType::kIdentifier, 0, 1, "abcdefghijk"}, R"("abcdefghij"...)"},
      {{ItemType::kNumber, 0, 1, "1234567890"}, R"("1234567890")"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.item.String(), c.want);
}

}  // namespace
}  // namespace vellum::pagetemplate
