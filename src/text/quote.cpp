/*
 * Renders text and code points for messages, with unprintable content shown as escapes.
 * AppendQuoted walks the string one decoded character at a time, and the other string functions
 * reach it through Quote: QuoteBackquoted as its fallback, QuoteCut after shortening the input.
 * One printable test serves them all, so they agree on what may appear raw.
 */
#include "text/quote.hpp"

#include "text/utf8.hpp"

namespace vellum::text {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Writes exactly `digits` hex digits, highest first and zero-padded; higher bits of `v` are
// dropped.
void AppendHex(std::string& out, char32_t v, int digits, const char* alphabet) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += alphabet[(v >> shift) & 0xF];
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  while (!s.empty()) {
    DecodedRune d = DecodeRune(s);
    // The width tells an invalid byte from a kRuneError that is properly encoded in the text,
    // which is wider and goes on to the printable test.
    if (d.rune == kRuneError && d.width == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[0]), 2, kHex);
    } else if (d.rune == '"' || d.rune == '\\') {
      out += '\\';
      out += static_cast<char>(d.rune);
    } else if (IsPrint(d.rune)) {
      out.append(s.data(), d.width);
    } else {
      switch (d.rune) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\v':
          out += "\\v";
          break;
        default:
          if (d.rune < ' ' || d.rune == 0x7F) {
            out += "\\x";
            AppendHex(out, d.rune, 2, kHex);
          } else if (d.rune < 0x10000) {
            out += "\\u";
            AppendHex(out, d.rune, 4, kHex);
          } else {
            out += "\\U";
            AppendHex(out, d.rune, 8, kHex);
          }
      }
    }
    s.remove_prefix(d.width);
  }
  out += '"';
}

std::string Quote(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuoted(out, s);
  return out;
}

std::string QuoteBackquoted(std::string_view s) {
  // Between backquotes nothing is escaped, so the text must show as it is: a tab or a line
  // separator there would reach a message raw.
  for (std::string_view rest = s; !rest.empty();) {
    DecodedRune d = DecodeRune(rest);
    const bool invalid = d.rune == kRuneError && d.width == 1;
    if (invalid || d.rune == '`' || !IsPrint(d.rune)) return Quote(s);
    rest.remove_prefix(d.width);
  }
  std::string out;
  out.reserve(s.size() + 2);
  out += '`';
  out += s;
  out += '`';
  return out;
}

std::string QuoteCut(std::string_view s, std::size_t n) { return Quote(CutRunes(s, n)); }

std::string FormatCodePoint(char32_t r) {
  std::string out = "U+";
  // 0x1F600 has bits above the fourth digit but none above the fifth, so it gets five. The bound
  // of 8 also keeps the shift below 32 bits.
  int digits = 4;
  while (digits < 8 && (r >> (digits * 4)) != 0) ++digits;
  AppendHex(out, r, digits, "0123456789ABCDEF");
  if (ValidRune(r) && IsPrint(r)) {
    out += " '";
    AppendRune(out, r);
    out += '\'';
  }
  return out;
}

}  // namespace vellum::text
