/*
 * Decodes character references in a run of HTML text, appending the result to a caller's string.
 * The outer loop copies text up to each "&" and hands the rest to a decoder, which either appends
 * one character and reports how many bytes it used, or appends nothing and reports 0. Decoded
 * output is not scanned again, so "&amp;lt;" becomes "&lt;" and not "<".
 */
#include "pagetemplate/html/character_references.hpp"

#include <utf8proc.h>

#include <cstdint>

#include "text/ascii.hpp"

namespace vellum::pagetemplate {
namespace {

using text::IsAsciiAlnum;
using text::IsAsciiDigit;
using text::IsAsciiHexDigit;

struct Reference {
  std::string_view name;
  std::string_view text;
};

// The named references that stand for characters the scanner's rules look at.
constexpr Reference kReferences[] = {
    {"AMP", "&"},
    {"DiacriticalGrave", "`"},
    {"GT", ">"},
    {"Hat", "^"},
    {"LT", "<"},
    {"NewLine", "\n"},
    {"NonBreakingSpace", "\xC2\xA0"},
    {"QUOT", "\""},
    {"Tab", "\t"},
    {"UnderBar", "_"},
    {"VerticalLine", "|"},
    {"amp", "&"},
    {"apos", "'"},
    {"ast", "*"},
    {"bsol", "\\"},
    {"colon", ":"},
    {"comma", ","},
    {"commat", "@"},
    {"dollar", "$"},
    {"equals", "="},
    {"excl", "!"},
    {"grave", "`"},
    {"gt", ">"},
    {"lbrace", "{"},
    {"lbrack", "["},
    {"lcub", "{"},
    {"lowbar", "_"},
    {"lpar", "("},
    {"lsqb", "["},
    {"lt", "<"},
    {"midast", "*"},
    {"nbsp", "\xC2\xA0"},
    {"num", "#"},
    {"percnt", "%"},
    {"period", "."},
    {"plus", "+"},
    {"quest", "?"},
    {"quot", "\""},
    {"rbrace", "}"},
    {"rbrack", "]"},
    {"rcub", "}"},
    {"rpar", ")"},
    {"rsqb", "]"},
    {"semi", ";"},
    {"sol", "/"},
    {"verbar", "|"},
    {"vert", "|"},
};

// References that browsers also accept without the closing ";".
constexpr Reference kLegacyReferences[] = {
    {"AMP", "&"}, {"GT", ">"}, {"LT", "<"},          {"QUOT", "\""}, {"amp", "&"},
    {"gt", ">"},  {"lt", "<"}, {"nbsp", "\xC2\xA0"}, {"quot", "\""},
};

void AppendCodePoint(std::uint32_t cp, std::string& out) {
  // Zero, surrogates and values past U+10FFFF are replaced by U+FFFD, so what reaches utf8proc can
  // be encoded and fits the four-byte buffer.
  if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
  out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// Decodes the reference at s[0] == '&'; returns the bytes consumed, or 0 when none.
std::size_t DecodeReference(std::string_view s, std::string& out) {
  if (s.size() >= 3 && s[1] == '#') {
    std::size_t j = 2;
    bool hex = false;
    if (s[j] == 'x' || s[j] == 'X') {
      hex = true;
      ++j;
    }
    const std::size_t digits = j;
    std::uint32_t cp = 0;
    while (j < s.size() && (hex ? IsAsciiHexDigit(s[j]) : IsAsciiDigit(s[j]))) {
      const auto v = static_cast<std::uint32_t>(text::HexDigitValue(s[j]));
      // Growth stops once the value passes the limit, so a long run of digits cannot wrap round to
      // a valid code point; the remaining digits are still consumed.
      if (cp <= 0x10FFFF) cp = cp * (hex ? 16 : 10) + v;
      ++j;
    }
    // "&#x;" has no digits, so nothing is appended and the "&" stays as text.
    if (j == digits) return 0;
    if (j < s.size() && s[j] == ';') ++j;
    AppendCodePoint(cp, out);
    return j;
  }
  std::size_t j = 1;
  while (j < s.size() && IsAsciiAlnum(s[j])) ++j;
  const auto name = s.substr(1, j - 1);
  // Exact names come first so that "&lt;" uses up its ";" as well; the prefix match below would
  // leave it in the output.
  if (j < s.size() && s[j] == ';') {
    for (const auto& r : kReferences) {
      if (r.name == name) {
        out += r.text;
        return j + 1;
      }
    }
  }
  for (const auto& r : kLegacyReferences) {
    // A prefix is enough: "&ampx" gives "&" and returns 4, leaving "x" to be copied as text.
    if (name.starts_with(r.name)) {
      out += r.text;
      return 1 + r.name.size();
    }
  }
  return 0;
}

}  // namespace

void DecodeHTMLReferences(std::string_view s, std::string& out) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto amp = s.find('&', i);
    if (amp == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, amp - i));
    const std::size_t n = DecodeReference(s.substr(amp), out);
    if (n == 0) {
      out += '&';
      // Stepping past this "&" keeps the loop from finding it again for ever.
      i = amp + 1;
    } else {
      i = amp + n;
    }
  }
}

}  // namespace vellum::pagetemplate
