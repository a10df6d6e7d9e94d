/*
 * Fills a format string with template values, writing into the caller's string as it goes.
 * AppendPrintf copies the literal text, has the options of a verb read, and hands one value at a
 * time to FormatArg, which picks a formatter by the value's kind and the verb. Floats go through
 * FloatText, which lays out the g forms from a Digits object and most others from std::to_chars
 * text. Widths are applied in place for numbers and through Pad for text. Misuse becomes text in
 * the output, so nothing returns an error, and no state outlives a call.
 */
#include "pagetemplate/exec/printf.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>

#include "pagetemplate/exec/verb_format.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace vellum::pagetemplate {

// ---- characters ----------------------------------------------------------------------

namespace {

// Writes exactly `digits` hex digits, highest first, with leading zeros: 0x0A with 2 digits gives
// 0a. Higher bits of `v` are dropped, so the caller picks a count that fits; more than 8 would
// shift a 32-bit number too far.
void AppendHex(std::string& out, std::uint32_t v, int digits) {
  for (int i = digits - 1; i >= 0; --i) out += "0123456789abcdef"[(v >> (4 * i)) & 15];
}

// One character inside quotes `q`, escaped unless printable (and ASCII when `ascii`).
void AppendEscapedRune(std::string& out, char32_t r, char q, bool ascii) {
  // This test comes first because quotes and backslashes are printable and would pass the next one
  // unescaped. Just the enclosing quote is escaped, so ' inside double quotes stays as it is.
  if (r == static_cast<char32_t>(q) || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii ? (r < 0x80 && text::IsPrint(r)) : text::IsPrint(r)) {
    text::AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    AppendHex(out, r, 2);
  } else if (r < 0x10000) {
    out += "\\u";
    AppendHex(out, r, 4);
  } else {
    out += "\\U";
    AppendHex(out, r, 8);
  }
}

// A string in double quotes with backslash escapes for everything outside printable ASCII.
void AppendQuotedAscii(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size();) {
    text::DecodedRune r = text::DecodeRune(s.substr(i));
    if (r.rune == text::kRuneError && r.width == 1) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[i]), 2);
    } else {
      AppendEscapedRune(out, r.rune, '"', true);
    }
    i += r.width;
  }
  out += '"';
}

void AppendQuotedRune(std::string& out, char32_t r, bool ascii) {
  out += '\'';
  AppendEscapedRune(out, r, '\'', ascii);
  out += '\'';
}

// The verbs that floating-point and complex values take besides %v.
constexpr bool IsFloatVerb(char c) {
  return std::string_view("bxXeEfFgG").find(c) != std::string_view::npos;
}

void AppendPadding(std::string& out, std::size_t n, char fill) { out.append(n, fill); }

// Writes `text` padded to the width: spaces on the left, or on the right with '-', or
// zeros on the left with '0'.
void Pad(std::string& out, std::string_view text, const VerbOptions& opts) {
  if (!opts.has_width) {
    out += text;
    return;
  }
  // The width counts characters, not bytes, so é with width 5 gets four blanks although it takes
  // two bytes. Text that is already wide enough gets a fill of 0, not an unsigned wrap-around.
  std::size_t runes = text::RuneCount(text);
  std::size_t fill = static_cast<std::size_t>(opts.width) > runes ? opts.width - runes : 0;
  if (opts.minus) {
    out += text;
    AppendPadding(out, fill, ' ');
  } else {
    AppendPadding(out, fill, opts.zero ? '0' : ' ');
    out += text;
  }
}

// Pads the number written at out[start..] to the width, in place: zeros go after its
// sign when `zero_ok` and the '0' flag allow them, blanks before or after it otherwise.
void PadInPlace(std::string& out, std::size_t start, const VerbOptions& opts, bool zero_ok) {
  std::size_t len = out.size() - start;
  if (!opts.has_width || static_cast<std::size_t>(opts.width) <= len) return;
  std::size_t fill = opts.width - len;
  // Zeros after the last digit would change the number, so '-' is tested first and overrides '0'.
  if (opts.minus) {
    AppendPadding(out, fill, ' ');
  } else if (opts.zero && zero_ok) {
    char c = len > 0 ? out[start] : '\0';
    // -3.14159 under %08.2f arrives as -3.14, length 5, and gets 3 zeros at start + 1: -0003.14.
    // Without the skip they would land before the sign.
    std::size_t at = start + ((c == '+' || c == '-' || c == ' ') ? 1 : 0);
    out.insert(at, fill, '0');
  } else {
    out.insert(start, fill, ' ');
  }
}

// ---- floating point ------------------------------------------------------------------

// Decimal digits of a finite non-negative number: value = 0.d1d2... * 10^dp. Short digit
// strings (every shortest form among them) stay in the inline buffer.
class Digits {
 public:
  // Fills from the scientific form d.ddde±XX that to_chars writes.
  void FromScientific(std::string_view sci) {
    // The text must contain an 'e', so infinities and NaN have to be dealt with earlier, as
    // FloatText does. For 1.25e+02 the digits are 125 and the exponent is 2, so dp_ becomes 3:
    // 0.125 * 10^3.
    std::size_t e = sci.find('e');
    std::size_t n = 0;
    char* d = Reserve(e);
    for (char c : sci.substr(0, e)) {
      if (c != '.') d[n++] = c;
    }
    nd_ = static_cast<int>(n);
    int exp = 0;
    std::string_view x = sci.substr(e + 1);
    // from_chars accepts a minus sign but not a plus.
    if (!x.empty() && x[0] == '+') x.remove_prefix(1);
    std::from_chars(x.data(), x.data() + x.size(), exp);
    dp_ = exp + 1;
    if (nd_ == 1 && d[0] == '0') dp_ = 1;
  }
  // Stops at one digit, so that zero keeps its 0.
  void TrimZeros() {
    while (nd_ > 1 && data()[nd_ - 1] == '0') --nd_;
  }
  bool IsZero() const { return nd_ == 1 && data()[0] == '0'; }
  const char* data() const { return big_.empty() ? small_ : big_.data(); }
  int nd() const { return nd_; }
  int dp() const { return dp_; }
  // Positions outside the stored digits read as 0, before as well as after them. WriteE and WriteF
  // rely on this to fill out a precision and the zeros right after the point.
  char At(int i) const { return i >= 0 && i < nd_ ? data()[i] : '0'; }

 private:
  char* Reserve(std::size_t n) {
    // big_ stays empty when the digits fit inline, which is how data() knows where they are.
    if (n <= sizeof small_) return small_;
    big_.assign(n, '\0');
    return big_.data();
  }
  char small_[40];
  std::string big_;
  int nd_ = 0;
  int dp_ = 0;
};

// Runs to_chars into a stack buffer when the result is short, else into `heap`.
template <class... Args>
std::string_view ToChars(char (&stack)[512], std::string& heap, std::size_t need, double a,
                         Args... args) {
  // `need` has to be an upper bound on the length of the result. The returned view points into
  // `stack` or `heap`, so both must outlive its use.
  char* first = stack;
  char* last = stack + sizeof stack;
  if (need > sizeof stack) {
    heap.assign(need, '\0');
    first = heap.data();
    last = first + heap.size();
  }
  auto r = std::to_chars(first, last, a, args...);
  return std::string_view(first, r.ptr - first);
}

void ShortestDigits(double a, Digits& d) {
  char stack[512];
  std::string heap;
  d.FromScientific(ToChars(stack, heap, 64, a, std::chars_format::scientific));
}

// Rounded to `n` significant digits (n >= 1).
void RoundedDigits(double a, int n, Digits& d) {
  char stack[512];
  std::string heap;
  d.FromScientific(ToChars(stack, heap, static_cast<std::size_t>(n) + 32, a,
                           std::chars_format::scientific, n - 1));
}

void WriteE(std::string& out, const Digits& d, int prec, char e) {
  out += d.At(0);
  if (prec > 0) {
    out += '.';
    for (int i = 1; i <= prec; ++i) out += d.At(i);
  }
  out += e;
  // dp places the point before the first digit and the e form places it after, hence the - 1:
  // digits 125 with dp 3 print as 1.25e+02.
  int exp = d.IsZero() ? 0 : d.dp() - 1;
  out += exp < 0 ? '-' : '+';
  if (exp < 0) exp = -exp;
  if (exp < 10) out += '0';
  char buf[8];
  auto r = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, r.ptr);
}

void WriteF(std::string& out, const Digits& d, int frac) {
  // Digits 1 with dp 6 give 100000, the zeros coming from At. With dp -3 and frac 4, the 0 before
  // the point is written here and positions -3 to 0 read 0, 0, 0, 1: 0.0001.
  if (d.dp() > 0) {
    for (int i = 0; i < d.dp(); ++i) out += d.At(i);
  } else {
    out += '0';
  }
  if (frac > 0) {
    out += '.';
    for (int i = 0; i < frac; ++i) out += d.At(d.dp() + i);
  }
}

// The %g form: exponent form when the exponent is below -4 or at least the precision
// (six for the shortest digits), plain decimal otherwise.
void WriteG(std::string& out, double a, int prec, bool sharp, char e) {
  // With '#' a missing precision means six digits and trailing zeros stay; without it the shortest
  // digits are used, or the rounded ones are trimmed. So 1 prints as 1 under %g and as 1.00000
  // under %#g.
  bool shortest = prec < 0 && !sharp;
  Digits d;
  int p;
  if (shortest) {
    ShortestDigits(a, d);
    p = d.nd();
  } else {
    p = prec < 0 ? 6 : (prec == 0 ? 1 : prec);
    RoundedDigits(a, p, d);
    if (!sharp) d.TrimZeros();
  }
  int nd = d.nd();
  int eprec = p;
  if (eprec > nd && nd >= d.dp()) eprec = nd;
  // The shortest digits cannot set the limit themselves: 100000 has the single digit 1, and a
  // limit of 1 would turn it into 1e+05. With 6 it stays plain, while 1000000 becomes 1e+06.
  if (shortest) eprec = 6;
  if (sharp) eprec = p;
  int exp = d.dp() - 1;
  if (exp < -4 || exp >= eprec) {
    int q = sharp ? p : (p > nd ? nd : p);
    // The place right after the first digit, where '#' needs a point that WriteE leaves out for a
    // single digit: 100 under %#.1g gives 1.e+02.
    std::size_t mantissa_end = out.size() + 1;
    WriteE(out, d, q - 1, e);
    if (sharp && q - 1 == 0) out.insert(mantissa_end, 1, '.');
    return;
  }
  // q is the number of digits wanted, and those beyond dp go after the point: 3.25 has nd 3 and dp
  // 1, so frac is 2.
  int q = sharp ? p : (p > d.dp() ? nd : p);
  int frac = q - d.dp() > 0 ? q - d.dp() : 0;
  WriteF(out, d, frac);
  if (sharp && frac == 0) out += '.';
}

void WriteFixedOrSci(std::string& out, double a, char verb, int prec, bool sharp) {
  int p = prec < 0 ? 6 : prec;
  char stack[512];
  std::string heap;
  auto fmt =
      (verb == 'f' || verb == 'F') ? std::chars_format::fixed : std::chars_format::scientific;
  // The largest double has 309 digits before the point in fixed form, so 400 bytes beyond the
  // precision are enough.
  std::string_view text = ToChars(stack, heap, static_cast<std::size_t>(p) + 400, a, fmt, p);
  std::size_t start = out.size();
  if (sharp && p == 0) {
    // Fixed text has no 'e', so all of it is taken and 3 becomes "3."; in 3e+00 the point goes
    // before the exponent: 3.e+00.
    std::size_t e = text.find('e');
    out += text.substr(0, e);
    out += '.';
    if (e != std::string_view::npos) out += text.substr(e);
  } else {
    out += text;
  }
  if (verb == 'E') {
    for (std::size_t i = start; i < out.size(); ++i)
      if (out[i] == 'e') out[i] = 'E';
  }
}

// %b: the decimal mantissa and binary exponent, as 4503599627370496p-52 for 1.
void WriteBinaryExponent(std::string& out, double a) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &a, sizeof bits);
  std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
  int exp = static_cast<int>((bits >> 52) & 0x7FF);
  // A stored exponent of 0 has no implied leading mantissa bit and scales as 1 does; otherwise the
  // bit is put back.
  if (exp == 0) {
    exp = 1;  // subnormal
  } else {
    mantissa |= std::uint64_t{1} << 52;
  }
  // 1075 is the bias 1023 plus the 52 fraction bits, since the mantissa is printed as a whole
  // number. The smallest positive double prints as 1p-1074.
  exp -= 1075;
  char buf[48];
  auto r = std::to_chars(buf, buf + sizeof buf, mantissa);
  out.append(buf, r.ptr);
  out += 'p';
  if (exp >= 0) out += '+';
  r = std::to_chars(buf, buf + sizeof buf, exp);
  out.append(buf, r.ptr);
}

// %x and %X: 0x1.8p+01, with at least two exponent digits.
void WriteHexFloat(std::string& out, double a, int prec, bool upper) {
  char stack[512];
  std::string heap;
  std::string_view text = prec < 0 ? ToChars(stack, heap, 64, a, std::chars_format::hex)
                                   : ToChars(stack, heap, static_cast<std::size_t>(prec) + 64, a,
                                             std::chars_format::hex, prec);
  std::size_t p = text.find('p');
  std::size_t start = out.size();
  out += "0x";
  out += text.substr(0, p);
  out += 'p';
  // to_chars writes neither 0x nor a padded exponent. For 1.5 it gives 1.8p+0; the exponent text
  // +0 has size 2, so a 0 goes after its sign: 0x1.8p+00.
  std::string_view exp = text.substr(p + 1);
  out += exp[0];
  if (exp.size() == 2) out += '0';
  out += exp.substr(1);
  if (upper) {
    for (std::size_t i = start; i < out.size(); ++i) {
      if (out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 'a' + 'A');
    }
  }
}

// The signed text of a float, without padding.
void FloatText(std::string& out, double f, char verb, int prec, const VerbOptions& opts) {
  // NaN goes first because its sign bit may be set and must not show.
  if (std::isnan(f)) {
    out += opts.plus ? "+NaN" : (opts.space ? " NaN" : "NaN");
    return;
  }
  // signbit also catches negative zero, which f < 0 would miss, so it prints as -0. The writers
  // called below get the absolute value and add no sign.
  bool neg = std::signbit(f);
  if (neg) {
    out += '-';
  } else if (opts.plus || std::isinf(f)) {
    out += '+';
  } else if (opts.space) {
    out += ' ';
  }
  double a = std::fabs(f);
  if (std::isinf(a)) {
    out += "Inf";
    return;
  }
  switch (verb) {
    case 'b':
      WriteBinaryExponent(out, a);
      return;
    case 'x':
    case 'X':
      WriteHexFloat(out, a, prec, verb == 'X');
      return;
    case 'g':
      WriteG(out, a, prec, opts.sharp, 'e');
      return;
    case 'G':
      WriteG(out, a, prec, opts.sharp, 'E');
      return;
    default:
      WriteFixedOrSci(out, a, verb, prec, opts.sharp);
      return;
  }
}

void FormatFloat(std::string& out, double f, char verb, const VerbOptions& opts) {
  std::size_t start = out.size();
  FloatText(out, f, verb, opts.has_prec ? opts.prec : -1, opts);
  // Infinity and NaN take no zero padding: infinity under %08f is four blanks and +Inf.
  PadInPlace(out, start, opts, std::isfinite(f));
}

void FormatComplex(std::string& out, std::complex<double> c, char verb, const VerbOptions& opts) {
  out += '(';
  FormatFloat(out, c.real(), verb, opts);
  // The forced sign separates the two parts. Width and precision apply to each part by itself, so
  // 1-2i under %.1f gives (1.0-2.0i).
  VerbOptions im = opts;
  im.plus = true;
  FormatFloat(out, c.imag(), verb, im);
  out += "i)";
}

// ---- integers ------------------------------------------------------------------------

void FormatInteger(std::string& out, std::uint64_t u, bool neg, int base, char verb,
                   const VerbOptions& opts) {
  // Zero with an explicit precision of 0 has no digits, so nothing but the width in blanks is
  // written, even under '+' or '0'.
  if (opts.has_prec && opts.prec == 0 && u == 0) {
    if (opts.has_width) AppendPadding(out, opts.width, ' ');
    return;
  }
  // Base 2 needs the most room, 64 digits. They are stored lowest first and read back from the
  // end.
  char digits[70];
  int n = 0;
  const char* set = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  do {
    digits[n++] = set[u % base];
    u /= base;
  } while (u != 0);
  int min = opts.has_prec ? opts.prec : 0;
  bool zero_pad = opts.zero && opts.has_width && !opts.minus && !opts.has_prec;
  if (zero_pad) {
    min = opts.width;
    // Zero padding is a minimum digit count, less one place for the sign: -42 under %05d has min 4
    // and gives -0042. A base prefix is not counted, so 255 under %#06x gives 0x0000ff, eight
    // characters.
    if (neg || opts.plus || opts.space) --min;
  }
  std::size_t start = out.size();
  if (neg) {
    out += '-';
  } else if (opts.plus) {
    out += '+';
  } else if (opts.space) {
    out += ' ';
  }
  if (verb == 'O') {
    out += "0o";
  } else if (opts.sharp) {
    if (base == 2) out += "0b";
    if (base == 16) out += verb == 'X' ? "0X" : "0x";
    if (base == 8 && n >= min) out += '0';
  }
  if (min > n) out.append(static_cast<std::size_t>(min - n), '0');
  while (n > 0) out += digits[--n];
  // Zeros are in place by now, so the rest of the width is blanks. An explicit precision switches
  // the '0' flag off: 5 under %08.3d is five blanks and 005.
  PadInPlace(out, start, opts, false);
}

bool IsRuneValue(std::int64_t r) {
  // D800 to DFFF are surrogates, halves of UTF-16 pairs and not characters by themselves.
  return r >= 0 && r <= 0x10FFFF && !(r >= 0xD800 && r <= 0xDFFF);
}

void FormatRuneVerb(std::string& out, std::int64_t value, char verb, const VerbOptions& opts) {
  // %c and %q show U+FFFD for a value that is no character, but %U prints the number itself: -1
  // becomes U+FFFFFFFFFFFFFFFF, whose sixteen digits just fill `hex`.
  char32_t r = IsRuneValue(value) ? static_cast<char32_t>(value) : 0xFFFD;
  std::string text;
  if (verb == 'c') {
    text::AppendRune(text, r);
  } else if (verb == 'q') {
    AppendQuotedRune(text, r, opts.plus);
  } else {  // 'U'
    text += "U+";
    char hex[16];
    int n = 0;
    std::uint64_t u = static_cast<std::uint64_t>(value);
    do {
      hex[n++] = "0123456789ABCDEF"[u % 16];
      u /= 16;
    } while (u != 0);
    // A precision can raise the minimum of four digits but not lower it: 10 prints as U+000A.
    int min = opts.has_prec && opts.prec > 4 ? opts.prec : 4;
    for (int i = n; i < min; ++i) text += '0';
    while (n > 0) text += hex[--n];
    if (opts.sharp && IsRuneValue(value) && text::IsPrint(r)) {
      text += " '";
      text::AppendRune(text, r);
      text += '\'';
    }
  }
  VerbOptions s = opts;
  // Characters are padded with blanks whatever the flags say: 65 under %04c is three blanks and A.
  s.zero = false;
  Pad(out, text, s);
}

// ---- strings -------------------------------------------------------------------------

void FormatHexBytes(std::string& out, std::string_view s, char verb, const VerbOptions& opts) {
  // The precision counts bytes of the string here, not hex digits: hello under %.2x gives 6865.
  if (opts.has_prec && static_cast<std::size_t>(opts.prec) < s.size()) s = s.substr(0, opts.prec);
  const char* set = verb == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (opts.space && i > 0) text += ' ';
    // With the blank flag each byte takes its own prefix, otherwise one covers them all: hi is
    // 0x6869 under %#x and 0x68 0x69 under %# x.
    if (opts.sharp && (opts.space || i == 0)) text += verb == 'X' ? "0X" : "0x";
    unsigned char c = static_cast<unsigned char>(s[i]);
    text += set[c >> 4];
    text += set[c & 15];
  }
  Pad(out, text, opts);
}

void FormatString(std::string& out, std::string_view s, char verb, const VerbOptions& opts) {
  // Cutting comes before quoting, so quotes and escapes do not count against the precision; they
  // do count towards the width.
  if (opts.has_prec) s = text::CutRunes(s, opts.prec);
  if (verb == 'q') {
    std::string text;
    if (opts.sharp) {
      text = text::QuoteBackquoted(s);
    } else if (opts.plus) {
      AppendQuotedAscii(text, s);
    } else {
      text::AppendQuoted(text, s);
    }
    Pad(out, text, opts);
    return;
  }
  Pad(out, s, opts);
}

// ---- one argument --------------------------------------------------------------------

void BadVerb(std::string& out, char32_t verb, const Value& v) {
  // The value is shown in its ordinary form, with the flags, width and precision of the verb
  // ignored.
  out += "%!";
  text::AppendRune(out, verb);
  out += '(';
  if (v.IsNil()) {
    out += "<nil>";
  } else {
    out += TypeName(v);
    out += '=';
    AppendText(out, v);
  }
  out += ')';
}

void FormatArg(std::string& out, const Value& v, char32_t verb, const VerbOptions& opts) {
  if (verb == 'T') {
    Pad(out, TypeName(v), opts);
    return;
  }
  // A verb outside ASCII becomes '\0', which matches no case below, so it ends in BadVerb with its
  // real character.
  char c = verb < 0x80 ? static_cast<char>(verb) : '\0';
  switch (v.kind()) {
    case ValueKind::kNil:
      if (c == 'v') return Pad(out, "<nil>", opts);
      break;
    case ValueKind::kPage:
      // A record prints its fields between braces whatever the verb; the page has none.
      if (c == 'v' && opts.sharp) return Pad(out, "main.Page{}", opts);
      if (c != '\0' && c != 'p') {
        out += "{}";
        return;
      }
      break;
    case ValueKind::kBool:
      if (c == 'v' || c == 't') return Pad(out, v.AsBool() ? "true" : "false", opts);
      break;
    case ValueKind::kInt:
    case ValueKind::kUint8: {
      std::int64_t i = v.IntegerValue();
      bool neg = i < 0;
      // Negating after the conversion to unsigned keeps the lowest int64 from overflowing: it
      // yields 9223372036854775808.
      std::uint64_t u = neg ? 0 - static_cast<std::uint64_t>(i) : static_cast<std::uint64_t>(i);
      switch (c) {
        case 'v':
        case 'd':
          return FormatInteger(out, u, neg, 10, c, opts);
        case 'b':
          return FormatInteger(out, u, neg, 2, c, opts);
        case 'o':
        case 'O':
          return FormatInteger(out, u, neg, 8, c, opts);
        case 'x':
        case 'X':
          return FormatInteger(out, u, neg, 16, c, opts);
        case 'c':
        case 'q':
        case 'U':
          return FormatRuneVerb(out, i, c, opts);
        default:
          break;
      }
      break;
    }
    case ValueKind::kFloat:
      if (c == 'v') return FormatFloat(out, v.AsFloat(), 'g', opts);
      if (IsFloatVerb(c)) return FormatFloat(out, v.AsFloat(), c, opts);
      break;
    case ValueKind::kComplex:
      if (c == 'v') return FormatComplex(out, v.AsComplex(), 'g', opts);
      if (IsFloatVerb(c)) return FormatComplex(out, v.AsComplex(), c, opts);
      break;
    case ValueKind::kString:
      switch (c) {
        case 'v':
          if (opts.sharp) {
            VerbOptions quoted = opts;
            // '#' would select the backquoted form under 'q', so it is cleared to make %#v use
            // double quotes.
            quoted.sharp = false;
            return FormatString(out, v.AsString(), 'q', quoted);
          }
          return FormatString(out, v.AsString(), 's', opts);
        case 's':
        case 'q':
          return FormatString(out, v.AsString(), c, opts);
        case 'x':
        case 'X':
          return FormatHexBytes(out, v.AsString(), c, opts);
        default:
          break;
      }
      break;
  }
  BadVerb(out, verb, v);
}

}  // namespace

void AppendFloatVerb(std::string& out, double f, char verb, int precision, bool plus) {
  VerbOptions opts;
  // Precision travels as an argument and FloatText is called directly, so no width is applied
  // here.
  opts.plus = plus;
  FloatText(out, f, verb, precision, opts);
}

void AppendPrintf(std::string& out, std::string_view f, std::span<const Value> args) {
  std::size_t arg = 0;
  bool reordered = false;
  std::size_t i = 0;
  while (i < f.size()) {
    std::size_t pct = f.find('%', i);
    if (pct == std::string_view::npos) {
      out += f.substr(i);
      break;
    }
    out += f.substr(i, pct - i);
    i = pct + 1;

    // A string under a plain %s or %v, the common case, is written as it is: there are no
    // options to read.
    if (i < f.size() && (f[i] == 's' || f[i] == 'v') && arg < args.size() && args[arg].IsString()) {
      out += args[arg++].AsString();
      ++i;
      continue;
    }
    const VerbFormat vf = ParseVerbFormat(f, i, args, arg);
    // After an explicit index, `arg` no longer tells which values went unused, so one index
    // anywhere turns off the EXTRA report.
    reordered = reordered || vf.indexed;
    if (vf.bad_width) out += "%!(BADWIDTH)";
    if (vf.bad_prec) out += "%!(BADPREC)";

    // This leaves the loop, not the function, so unused values are still reported: a lone % with
    // the value 1 gives %!(NOVERB)%!(EXTRA int=1).
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    text::DecodedRune verb = text::DecodeRune(f.substr(i));
    i += verb.width;
    // Tested before the argument checks because %% takes no value and must work when none are
    // left.
    if (verb.rune == '%') {
      out += '%';
      continue;
    }
    if (vf.bad_index) {
      out += "%!";
      text::AppendRune(out, verb.rune);
      out += "(BADINDEX)";
      continue;
    }
    if (arg >= args.size()) {
      out += "%!";
      text::AppendRune(out, verb.rune);
      out += "(MISSING)";
      continue;
    }
    FormatArg(out, args[arg++], verb.rune, vf.opts);
  }

  // "%d" with 1, 2 and "a" leaves `arg` at 1 and gives 1%!(EXTRA int=2, string=a).
  if (!reordered && arg < args.size()) {
    out += "%!(EXTRA ";
    for (std::size_t k = arg; k < args.size(); ++k) {
      if (k > arg) out += ", ";
      if (args[k].IsNil()) {
        out += "<nil>";
      } else {
        out += TypeName(args[k]);
        out += '=';
        AppendText(out, args[k]);
      }
    }
    out += ')';
  }
}

std::string Sprintf(std::string_view format, std::span<const Value> args) {
  std::string out;
  AppendPrintf(out, format, args);
  return out;
}

}  // namespace vellum::pagetemplate
