/*
 * Turns the text of number, character and string constants into values. UnquoteString and the
 * character branch of ParseNumber both consume escapes through UnquoteChar, which shortens the
 * view it is given. Other numbers are tried as integers first and as floating point only when
 * neither integer reading holds; imaginary and complex forms go through ParseFloat and ParseReal
 * instead. Integer flags in the NumberNode are raised but not cleared here, so the node should
 * arrive with its default values.
 */
#include "pagetemplate/syntax/literals.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>

#include "pagetemplate/syntax/lexer.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace vellum::pagetemplate {
namespace {

// Letters up to z get values too, so callers reject a digit by comparing it with their base: "f"
// is 15 and passes for hexadecimal, "g" is 16 and fails. The 99 is above any base used here.
int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

using text::AsciiLower;

// One character of a quoted constant after its backslash or as itself. `in` is advanced.
// `byte_value` is set for \x and octal escapes, which stand for a byte rather than a rune.
bool UnquoteChar(std::string_view& in, char quote, char32_t& value, bool& byte_value) {
  byte_value = false;
  // The caller must pass a non-empty view, since the first byte is read unchecked.
  const char c = in[0];
  // A bare quote would be the end of the constant, so it is no character; this is what refuses ''.
  if (c == quote && (quote == '\'' || quote == '"')) return false;
  if (static_cast<unsigned char>(c) >= 0x80) {
    text::DecodedRune d = text::DecodeRune(in);
    value = d.rune;
    in.remove_prefix(d.width);
    return true;
  }
  if (c != '\\') {
    value = static_cast<unsigned char>(c);
    in.remove_prefix(1);
    return true;
  }
  // A backslash at the very end has nothing to escape.
  if (in.size() <= 1) return false;
  const char e = in[1];
  in.remove_prefix(2);
  switch (e) {
    case 'a':
      value = '\a';
      return true;
    case 'b':
      value = '\b';
      return true;
    case 'f':
      value = '\f';
      return true;
    case 'n':
      value = '\n';
      return true;
    case 'r':
      value = '\r';
      return true;
    case 't':
      value = '\t';
      return true;
    case 'v':
      value = '\v';
      return true;
    case '\\':
      value = '\\';
      return true;
    case '\'':
    case '"':
      // Only the quote that delimits the constant may be escaped: \' fails inside double quotes,
      // and \" fails inside single quotes.
      if (e != quote) return false;
      value = static_cast<unsigned char>(e);
      return true;
    case 'x':
    case 'u':
    case 'U': {
      std::size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (in.size() < n) return false;
      char32_t v = 0;
      for (std::size_t i = 0; i < n; ++i) {
        int d = DigitValue(in[i]);
        if (d >= 16) return false;
        // Eight hexadecimal digits fill the 32 bits exactly, so the shift loses nothing even for
        // \U.
        v = (v << 4) | static_cast<char32_t>(d);
      }
      in.remove_prefix(n);
      if (e == 'x') {
        byte_value = true;
      } else if (!text::ValidRune(v)) {
        return false;
      }
      value = v;
      return true;
    }
    default:
      break;
  }
  // The first octal digit is already in `e`, so exactly two more must follow. For \101 the value
  // runs 1, 8, 65, which is "A".
  if (e < '0' || e > '7' || in.size() < 2) return false;
  char32_t v = static_cast<char32_t>(e - '0');
  for (int i = 0; i < 2; ++i) {
    if (in[i] < '0' || in[i] > '7') return false;
    v = (v << 3) | static_cast<char32_t>(in[i] - '0');
  }
  // Three octal digits can reach 511, but the result has to fit a byte: \377 is the last one
  // accepted.
  if (v > 255) return false;
  in.remove_prefix(2);
  value = v;
  byte_value = true;
  return true;
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // `saw` is the class of the previous character: "^" at the start, "0" for a digit or base
  // prefix, "_" for an underscore, "!" for anything else. So 1_000 and 0x_1 pass, while _1, 1__0,
  // 1_.5 and 1_ fail.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (AsciiLower(s[1]) == 'b' || AsciiLower(s[1]) == 'o' || AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    // In hexadecimal an "e" is a digit; in decimal it starts an exponent, so an underscore may not
    // touch it.
    hex = AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') ||
        (hex && AsciiLower(s[i]) >= 'a' && AsciiLower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// kRange is kept apart from kSyntax so that ParseNumber can report an overflow instead of illegal
// syntax.
enum class IntStatus { kOk, kSyntax, kRange };

// An unsigned integer with an optional base prefix (0x, 0o, 0b, or a leading 0 for octal).
IntStatus ParseUnsigned(std::string_view s, std::uint64_t& out) {
  if (s.empty()) return IntStatus::kSyntax;
  // The underscore check needs the prefix that is stripped below, or 0x_1 would seem to start with
  // an underscore.
  const std::string_view whole = s;
  int base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare 0x falls to the octal case, where "x"
    // is no digit; a lone 0 also lands there, leaves no digits and yields zero.
    if (s.size() >= 3 && AsciiLower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && AsciiLower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  bool underscores = false;
  // All digits are checked before any are added up, so overlong text with a bad digit is a syntax
  // error, not an overflow.
  for (char c : s) {
    if (c == '_') {
      underscores = true;
    } else if (DigitValue(c) >= base) {
      return IntStatus::kSyntax;
    }
  }
  if (underscores && !UnderscoreOK(whole)) return IntStatus::kSyntax;
  std::uint64_t n = 0;
  const auto max = std::numeric_limits<std::uint64_t>::max();
  for (char c : s) {
    if (c == '_') continue;
    auto d = static_cast<std::uint64_t>(DigitValue(c));
    // Tests n * base + d against the maximum without computing it. With n = 1844674407370955161 in
    // base 10, d = 5 gives exactly the maximum and passes; d = 6 lowers the quotient to
    // 1844674407370955160 and is out of range.
    if (n > (max - d) / static_cast<std::uint64_t>(base)) return IntStatus::kRange;
    n = n * static_cast<std::uint64_t>(base) + d;
  }
  out = n;
  return IntStatus::kOk;
}

// Reads the magnitude as unsigned and then applies the sign; `out` is written only on success.
IntStatus ParseSigned(std::string_view s, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  std::uint64_t u = 0;
  IntStatus st = ParseUnsigned(s, u);
  if (st != IntStatus::kOk) return st;
  const std::uint64_t limit = std::uint64_t{1} << 63;
  if (negative) {
    if (u > limit) return IntStatus::kRange;
    // The magnitude 2^63 has no positive int64 counterpart to negate, so the minimum is written
    // directly.
    out = u == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(u);
  } else {
    if (u >= limit) return IntStatus::kRange;
    out = static_cast<std::int64_t>(u);
  }
  return IntStatus::kOk;
}

// A decimal floating-point number, or a hexadecimal one with its required "p" exponent.
// Values too large for a double fail; values too small round to zero.
bool ParseFloat(std::string_view s, double& out) {
  // The shape is checked by hand first because strtod alone would also take forms such as "inf",
  // "nan" or leading white space.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = s.size() >= i + 2 && s[i] == '0' && AsciiLower(s[i + 1]) == 'x';
  if (hex) i += 2;
  auto is_digit = [&](char c) {
    return (c >= '0' && c <= '9') || (hex && AsciiLower(c) >= 'a' && AsciiLower(c) <= 'f');
  };
  bool digits = false;
  bool underscores = false;
  bool dot = false;
  for (; i < s.size(); ++i) {
    if (is_digit(s[i])) {
      digits = true;
    } else if (s[i] == '_') {
      underscores = true;
    } else if (s[i] == '.' && !dot) {
      dot = true;
    } else {
      break;
    }
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (!digits) return false;
  if (i < s.size() && (hex ? AsciiLower(s[i]) == 'p' : AsciiLower(s[i]) == 'e')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    bool exp_digits = false;
    for (; i < s.size(); ++i) {
      if (s[i] >= '0' && s[i] <= '9') {
        exp_digits = true;
      } else if (s[i] == '_') {
        underscores = true;
      } else {
        break;
      }
    }
    if (!exp_digits) return false;
  } else if (hex) {
    return false;
  }
  if (i != s.size()) return false;
  if (underscores && !UnderscoreOK(s)) return false;
  // strtod does not know underscores, so it gets a copy without them.
  std::string clean;
  clean.reserve(s.size());
  for (char c : s) {
    if (c != '_') clean += c;
  }
  char* end = nullptr;
  double v = std::strtod(clean.c_str(), &end);
  // An overflow such as 1e400 comes back from strtod as infinity.
  if (end != clean.c_str() + clean.size() || std::isinf(v)) return false;
  out = v;
  return true;
}

void SetIntegerReadings(NumberNode& n, double f) {
  // The bounds are 2^63 and 2^64, both exact as doubles. The upper ones are exclusive because
  // converting a value outside the target's range is undefined. 1e3 gets both readings, -1.0 only
  // the signed one, 1.5 neither.
  if (f >= -9223372036854775808.0 && f < 9223372036854775808.0 && std::trunc(f) == f) {
    n.is_int = true;
    n.int_value = static_cast<std::int64_t>(f);
  }
  if (f >= 0 && f < 18446744073709551616.0 && std::trunc(f) == f) {
    n.is_uint = true;
    n.uint_value = static_cast<std::uint64_t>(f);
  }
}

// A complex value keeps its real readings when its imaginary part is zero.
void SimplifyComplex(NumberNode& n) {
  // is_complex stays set, so 1+0i is complex, float, int and uint at once.
  n.is_float = n.complex_value.imag() == 0;
  if (n.is_float) {
    n.float_value = n.complex_value.real();
    SetIntegerReadings(n, n.float_value);
  }
}

bool ParseReal(std::string_view s, double& out) {
  // ParseFloat refuses 0b101 and a hexadecimal number without an exponent, such as 0x10;
  // ParseSigned picks those up.
  if (ParseFloat(s, out)) return true;
  std::int64_t i = 0;
  if (ParseSigned(s, i) == IntStatus::kOk) {
    out = static_cast<double>(i);
    return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> UnquoteString(std::string_view quoted) {
  // A lone quote would otherwise count as both its own opening and closing.
  if (quoted.size() < 2) return std::nullopt;
  const char quote = quoted.front();
  if (quoted.back() != quote) return std::nullopt;
  std::string_view in = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(in.size());
  if (quote == '`') {
    for (char c : in) {
      if (c == '`') return std::nullopt;
      out += c;
    }
    return out;
  }
  if (quote != '"') return std::nullopt;
  while (!in.empty()) {
    // This is a real line break in the source; the escape \n is still two characters here.
    if (in[0] == '\n') return std::nullopt;
    char32_t v = 0;
    bool byte_value = false;
    if (!UnquoteChar(in, '"', v, byte_value)) return std::nullopt;
    if (byte_value || v < 0x80) {
      out += static_cast<char>(v);
    } else {
      text::AppendRune(out, v);
    }
  }
  return out;
}

std::string ParseNumber(std::string_view text, bool complex, bool character, NumberNode& n) {
  if (character) {
    // Only the opening quote is dropped; the closing one must be all that remains once a character
    // is consumed.
    std::string_view in = text.substr(1);
    char32_t v = 0;
    bool byte_value = false;
    // Empty (''), more than one character, or a bad escape: all malformed, as written.
    if (in.empty() || !UnquoteChar(in, '\'', v, byte_value) || in != "'") {
      return "malformed character constant: " + std::string(text);
    }
    n.is_char = true;
    n.is_int = n.is_uint = n.is_float = true;
    n.int_value = v;
    n.uint_value = v;
    n.float_value = v;
    return {};
  }
  auto illegal = [&] { return "illegal number syntax: " + text::Quote(text); };
  if (complex) {
    // For 1+2i the scan stops after "1", leaving "+2i"; the sign stays with the imaginary part and
    // the final "i" is cut before parsing.
    std::size_t real_len = ScanNumber(text, 0).len;
    std::string_view imag = text.substr(real_len);
    double re = 0;
    double im = 0;
    if (imag.size() < 2 || !ParseReal(text.substr(0, real_len), re) ||
        !ParseReal(imag.substr(0, imag.size() - 1), im)) {
      return illegal();
    }
    n.is_complex = true;
    n.complex_value = {re, im};
    SimplifyComplex(n);
    return {};
  }
  // If the part before "i" is no float, control falls through, and the readings below reject the
  // "i" as well.
  if (!text.empty() && text.back() == 'i') {
    double im = 0;
    if (ParseFloat(text.substr(0, text.size() - 1), im)) {
      n.is_complex = true;
      n.complex_value = {0, im};
      SimplifyComplex(n);
      return {};
    }
  }
  std::uint64_t u = 0;
  // Both integer readings are tried because either may hold alone: -5 has a sign, which
  // ParseUnsigned refuses, and 18446744073709551615 is too large for ParseSigned.
  IntStatus us = ParseUnsigned(text, u);
  if (us == IntStatus::kOk) {
    n.is_uint = true;
    n.uint_value = u;
  }
  std::int64_t i = 0;
  IntStatus is = ParseSigned(text, i);
  if (is == IntStatus::kOk) {
    n.is_int = true;
    n.int_value = i;
    if (i == 0) {
      n.is_uint = true;  // -0 and +0 too
      n.uint_value = 0;
    }
  }
  std::string_view digits = text;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
  n.is_hex_int = digits.size() > 1 && digits[0] == '0' && AsciiLower(digits[1]) == 'x' &&
                 digits.find_first_of("pP") == std::string_view::npos;
  if (n.is_int) {
    n.is_float = true;
    n.float_value = static_cast<double>(n.int_value);
  } else if (n.is_uint) {
    n.is_float = true;
    n.float_value = static_cast<double>(n.uint_value);
  } else if (us == IntStatus::kRange || is == IntStatus::kRange) {
    // Reached only when neither integer reading held, so 18446744073709551616 ends here rather
    // than becoming a rounded float.
    return "integer overflow: " + text::Quote(text);
  } else {
    double f = 0;
    // Text without a fraction or exponent is an integer, and it did not read as one.
    if (text.find_first_of(".eEpP") == std::string_view::npos || n.is_hex_int ||
        !ParseFloat(text, f)) {
      return illegal();
    }
    n.is_float = true;
    n.float_value = f;
    // This is how 1e3, which no integer parser accepts, still gets its int and uint readings.
    SetIntegerReadings(n, f);
  }
  return {};
}

}  // namespace vellum::pagetemplate
