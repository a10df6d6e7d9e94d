#include "pagetemplate/exec/escape_functions.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

#include "pagetemplate/html/attribute_table.hpp"
#include "text/ascii.hpp"
#include "text/json.hpp"

namespace vellum::pagetemplate {
namespace {

using text::AsciiLower;
using text::EqualsIgnoreCase;
using text::IsAsciiAlnum;
using text::IsAsciiHexDigit;
using text::IsHTMLSpace;

// A per-byte replacement table. An empty entry copies the byte; kLineSep marks the lead byte
// of U+2028/U+2029 and kNonChar the lead byte of the noncharacters that the unquoted-attribute
// escape encodes: both need a look at the following bytes.
using Table = std::array<std::string_view, 256>;
constexpr std::string_view kLead = "\x01";

constexpr char kHexDigits[] = "0123456789abcdef";

constexpr Table kHTMLTable = [] {
  Table t{};
  t[0] = "\xEF\xBF\xBD";
  t['"'] = "&#34;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['>'] = "&gt;";
  return t;
}();

constexpr Table kUnquotedTable = [] {
  Table t{};
  t[0] = "&#xfffd;";
  t['\t'] = "&#9;";
  t['\n'] = "&#10;";
  t['\v'] = "&#11;";
  t['\f'] = "&#12;";
  t['\r'] = "&#13;";
  t[' '] = "&#32;";
  t['"'] = "&#34;";
  t['&'] = "&amp;";
  t['\''] = "&#39;";
  t['+'] = "&#43;";
  t['<'] = "&lt;";
  t['='] = "&#61;";
  t['>'] = "&gt;";
  t['`'] = "&#96;";
  t[0xEF] = kLead;
  return t;
}();

// Control characters as \u00XX, the four with short forms as those.
constexpr Table ControlTable() {
  constexpr std::string_view kControls[] = {
      "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
      "\\u0008", "\\t",     "\\n",     "\\u000b", "\\f",     "\\r",     "\\u000e", "\\u000f",
      "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
      "\\u0018", "\\u0019", "\\u001a", "\\u001b", "\\u001c", "\\u001d", "\\u001e", "\\u001f",
  };
  Table t{};
  for (int c = 0; c < 0x20; ++c) t[c] = kControls[c];
  t[0xE2] = kLead;
  return t;
}

constexpr Table kJSStrTable = [] {
  Table t = ControlTable();
  t['"'] = "\\u0022";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['+'] = "\\u002b";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['`'] = "\\u0060";
  t['/'] = "\\/";
  t['\\'] = "\\\\";
  return t;
}();

constexpr Table kJSTmplTable = [] {
  Table t = kJSStrTable;
  t['$'] = "\\u0024";
  t['{'] = "\\u007b";
  t['}'] = "\\u007d";
  return t;
}();

constexpr Table kJSRegexpTable = [] {
  Table t = ControlTable();
  t['"'] = "\\u0022";
  t['&'] = "\\u0026";
  t['\''] = "\\u0027";
  t['+'] = "\\u002b";
  t['<'] = "\\u003c";
  t['>'] = "\\u003e";
  t['/'] = "\\/";
  t['\\'] = "\\\\";
  t['$'] = "\\$";
  t['('] = "\\(";
  t[')'] = "\\)";
  t['*'] = "\\*";
  // Not "\-", which a regular expression with the u or v flag refuses outside a class.
  t['-'] = "\\x2d";
  t['.'] = "\\.";
  t['?'] = "\\?";
  t['['] = "\\[";
  t[']'] = "\\]";
  t['^'] = "\\^";
  t['{'] = "\\{";
  t['|'] = "\\|";
  t['}'] = "\\}";
  return t;
}();

constexpr Table kCSSTable = [] {
  Table t{};
  t[0] = "\\0";
  t['\t'] = "\\9";
  t['\n'] = "\\a";
  t['\f'] = "\\c";
  t['\r'] = "\\d";
  t['"'] = "\\22";
  t['&'] = "\\26";
  t['\''] = "\\27";
  t['('] = "\\28";
  t[')'] = "\\29";
  t['+'] = "\\2b";
  t['/'] = "\\2f";
  t[':'] = "\\3a";
  t[';'] = "\\3b";
  t['<'] = "\\3c";
  t['>'] = "\\3e";
  t['\\'] = "\\\\";
  t['{'] = "\\7b";
  t['}'] = "\\7d";
  return t;
}();

// Bytes that URL normalisation keeps; URL escaping keeps only the unreserved ones.
constexpr auto kURLUnreserved = [] {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (unsigned char c : std::string_view("-._~")) t[c] = true;
  return t;
}();
constexpr auto kURLNormalKeep = [] {
  auto t = kURLUnreserved;
  for (unsigned char c : std::string_view("!#$&*+,/:;=?[]@")) t[c] = true;
  return t;
}();
static_assert(kURLNormalKeep['@'] && !kURLNormalKeep['\''] && !kURLNormalKeep['('] &&
              !kURLUnreserved['/'] && kURLUnreserved['~']);

// Writes what the kLead byte at s[i] and the bytes after it stand for, and moves `i` past
// them: U+2028 and U+2029 (lead 0xE2), which end lines in script source, as \u escapes;
// the noncharacters U+FDD0..U+FDEF and U+FFF0..U+FFFF (lead 0xEF) as hexadecimal references;
// anything else as it is. Writes at most eight bytes.
char* WriteLeadSequence(std::string_view s, std::size_t& i, char* w) {
  const auto b = static_cast<unsigned char>(s[i]);
  if (i + 2 >= s.size()) {
    *w++ = s[i++];
    return w;
  }
  const auto b1 = static_cast<unsigned char>(s[i + 1]);
  const auto b2 = static_cast<unsigned char>(s[i + 2]);
  if (b == 0xE2) {
    if (b1 != 0x80 || (b2 != 0xA8 && b2 != 0xA9)) {
      *w++ = s[i++];
      return w;
    }
    const std::string_view escape = b2 == 0xA8 ? "\\u2028" : "\\u2029";
    std::memcpy(w, escape.data(), escape.size());
    i += 3;
    return w + escape.size();
  }
  const bool fdd = b1 == 0xB7 && b2 >= 0x90 && b2 <= 0xAF;
  const bool fff = b1 == 0xBF && b2 >= 0xB0 && b2 <= 0xBF;
  if (!fdd && !fff) {
    *w++ = s[i++];
    return w;
  }
  const unsigned cp = 0xF000u | ((b1 & 0x3Fu) << 6) | (b2 & 0x3Fu);
  const char reference[8] = {'&',
                             '#',
                             'x',
                             kHexDigits[(cp >> 12) & 0xF],
                             kHexDigits[(cp >> 8) & 0xF],
                             kHexDigits[(cp >> 4) & 0xF],
                             kHexDigits[cp & 0xF],
                             ';'};
  std::memcpy(w, reference, sizeof reference);
  i += 3;
  return w + sizeof reference;
}

// A table in the form that Replace writes from: every replacement padded to eight bytes, so
// that it is copied in one move, and what each byte asks for.
struct WriteTable {
  enum Kind : unsigned char { kCopy, kReplace, kLook };  // kLook: a kLead byte
  std::array<std::array<char, 8>, 256> text{};
  std::array<unsigned char, 256> length{};
  std::array<unsigned char, 256> kind{};
  std::size_t growth = 3;  // the most bytes written per byte read (a kLead sequence: 8 for 3)
};

constexpr WriteTable WriteTableOf(const Table& table) {
  WriteTable w;
  for (std::size_t b = 0; b < 256; ++b) {
    if (table[b].empty()) {
      w.kind[b] = WriteTable::kCopy;
    } else if (table[b] == kLead) {  // no replacement reads "\x01"
      w.kind[b] = WriteTable::kLook;
    } else {
      w.kind[b] = WriteTable::kReplace;
      w.length[b] = static_cast<unsigned char>(table[b].size());
      for (std::size_t k = 0; k < table[b].size(); ++k) w.text[b][k] = table[b][k];
      if (table[b].size() > w.growth) w.growth = table[b].size();
    }
  }
  return w;
}

// Writes `s` through `table`. Handles the two multi-byte cases marked with kLead. Most text
// needs no escape at all: it is found four bytes at a time and appended whole. From the first
// byte that needs one on, the output is written into a buffer on the stack and appended a
// block at a time, so that no escape needs an append of its own.
template <const Table& table>
void Replace(std::string_view s, std::string& out) {
  static constexpr WriteTable kWrite = WriteTableOf(table);
  const auto kind = [&s](std::size_t i) -> unsigned {
    return kWrite.kind[static_cast<unsigned char>(s[i])];
  };
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i + 4 <= n && (kind(i) | kind(i + 1) | kind(i + 2) | kind(i + 3)) == 0) i += 4;
  while (i < n && kind(i) == WriteTable::kCopy) ++i;
  out.append(s.data(), i);
  // Eight bytes of the buffer stay spare, for the padded copy of a replacement at the end.
  char buf[1024];
  constexpr std::size_t kBlock = (sizeof buf - 8) / kWrite.growth;
  while (i < n) {
    const std::size_t end = std::min(n, i + kBlock);
    char* w = buf;
    while (i < end) {
      const auto b = static_cast<unsigned char>(s[i]);
      switch (kWrite.kind[b]) {
        case WriteTable::kCopy:
          *w++ = s[i++];
          break;
        case WriteTable::kReplace:
          std::memcpy(w, kWrite.text[b].data(), 8);
          w += kWrite.length[b];
          ++i;
          break;
        default:
          w = WriteLeadSequence(s, i, w);
          break;
      }
    }
    out.append(buf, static_cast<std::size_t>(w - buf));
  }
}

// Percent-encodes the bytes of `s` that a URL may not hold as they are (normalising keeps
// more of them, and escapes that are already well formed). The output is written as Replace
// writes it: the first run of kept bytes appended whole, the rest through a buffer.
void ProcessURL(std::string_view s, bool normalise, std::string& out) {
  const auto& keep = normalise ? kURLNormalKeep : kURLUnreserved;
  const std::size_t n = s.size();
  const auto kept = [&](std::size_t i) {
    const auto b = static_cast<unsigned char>(s[i]);
    return keep[b] || (normalise && b == '%' && i + 2 < n && IsAsciiHexDigit(s[i + 1]) &&
                       IsAsciiHexDigit(s[i + 2]));
  };
  std::size_t i = 0;
  while (i < n && kept(i)) ++i;
  out.append(s.data(), i);
  char buf[1024];
  constexpr std::size_t kBlock = sizeof buf / 3;
  while (i < n) {
    const std::size_t end = std::min(n, i + kBlock);
    char* w = buf;
    for (; i < end; ++i) {
      if (kept(i)) {
        *w++ = s[i];
        continue;
      }
      const auto b = static_cast<unsigned char>(s[i]);
      w[0] = '%';
      w[1] = kHexDigits[b >> 4];
      w[2] = kHexDigits[b & 0xF];
      w += 3;
    }
    out.append(buf, static_cast<std::size_t>(w - buf));
  }
}

// The schemes a printed URL may have.
bool IsSafeScheme(std::string_view scheme) {
  return EqualsIgnoreCase(scheme, "http") || EqualsIgnoreCase(scheme, "https") ||
         EqualsIgnoreCase(scheme, "mailto");
}

bool IsSafeURL(std::string_view s) {
  const auto colon = s.find(':');
  if (colon == std::string_view::npos) return true;
  const auto scheme = s.substr(0, colon);
  if (scheme.find('/') != std::string_view::npos) return true;
  return IsSafeScheme(scheme);
}

void AppendFiltered(std::string& out) {
  out += '#';
  out += kFilterSentinel;
}

void SrcsetElement(std::string_view s, std::string& out) {
  std::size_t start = 0;
  while (start < s.size() && IsHTMLSpace(s[start])) ++start;
  std::size_t end = start;
  while (end < s.size() && !IsHTMLSpace(s[end])) ++end;
  const auto url = s.substr(start, end - start);
  if (IsSafeURL(url)) {
    bool descriptor_ok = true;
    for (std::size_t i = end; i < s.size(); ++i) {
      if (!IsHTMLSpace(s[i]) && !IsAsciiAlnum(s[i])) {
        descriptor_ok = false;
        break;
      }
    }
    if (descriptor_ok) {
      out.append(s.substr(0, start));
      ProcessURL(url, true, out);
      out.append(s.substr(end));
      return;
    }
  }
  AppendFiltered(out);
}

// Each ";"-separated URL of the list, filtered and normalised; the ";" stay.
void URLList(std::string_view s, std::string& out) {
  std::size_t item = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ';') {
      std::string_view url = s.substr(item, i - item);
      const std::size_t lead = url.find_first_not_of(text::kHTMLSpaces);
      if (IsSafeURL(lead == std::string_view::npos ? url : url.substr(lead))) {
        ProcessURL(url, true, out);
      } else {
        AppendFiltered(out);
      }
      if (i != s.size()) out += ';';
      item = i + 1;
    }
  }
}

void Srcset(std::string_view s, std::string& out) {
  std::size_t piece = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == ',') {
      if (piece != 0) out += ',';
      SrcsetElement(s.substr(piece, i - piece), out);
      piece = i + 1;
    }
  }
}

void AttrNameFilter(std::string_view s, std::string& out) {
  if (s.empty()) {
    out += kFilterSentinel;
    return;
  }
  const std::string lower = text::AsciiLowered(s);
  for (char c : lower) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
      out += kFilterSentinel;
      return;
    }
  }
  if (ClassifyAttribute(lower) != AttrContent::kPlain) {
    out += kFilterSentinel;
    return;
  }
  out += lower;
}

bool IsCSSSpace(char c) { return IsHTMLSpace(c); }

// Only for bytes that are hexadecimal digits.
unsigned HexValue(char c) { return static_cast<unsigned>(text::HexDigitValue(c)); }

void AppendUTF8(char32_t cp, std::string& out) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = 0xFFFD;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

void CSSEscape(std::string_view s, std::string& out) {
  std::size_t written = 0;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view r = kCSSTable[static_cast<unsigned char>(s[i])];
    if (r.empty()) continue;
    out.append(s.data() + written, i - written);
    out += r;
    written = i + 1;
    // A hex digit or blank after a hex escape would be read as part of it.
    if (r != "\\\\" && (written == n || IsAsciiHexDigit(s[written]) || IsCSSSpace(s[written])))
      out += ' ';
  }
  out.append(s.data() + written, n - written);
}

void CSSValueFilter(std::string_view s, std::string& out) {
  // A backslash that ends the text escapes nothing, so it stays a backslash and is refused.
  std::size_t trailing = 0;
  while (trailing < s.size() && s[s.size() - 1 - trailing] == '\\') ++trailing;
  if (trailing % 2 == 1) {
    out += kFilterSentinel;
    return;
  }
  std::string decoded;
  DecodeCSS(s, decoded);
  std::string name;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const char c = decoded[i];
    switch (c) {
      case '\0':
      case '"':
      case '\'':
      case '(':
      case ')':
      case '/':
      case ';':
      case '@':
      case '[':
      case '\\':
      case ']':
      case '`':
      case '{':
      case '}':
      case '<':
      case '>':
        out += kFilterSentinel;
        return;
      case '-':
        // "--" would let "<!--" or "-->" through.
        if (i != 0 && decoded[i - 1] == '-') {
          out += kFilterSentinel;
          return;
        }
        break;
      default:
        if (IsAsciiAlnum(c) || c == '_') {
          name += AsciiLower(c);
        }
    }
  }
  if (name.find("expression") != std::string::npos ||
      name.find("mozbinding") != std::string::npos) {
    out += kFilterSentinel;
    return;
  }
  out += decoded;
}

void AppendJSONNumber(double f, std::string& out) {
  char buf[64];
  const double a = std::fabs(f);
  if (a != 0 && (a < 1e-6 || a >= 1e21)) {
    auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
    std::string_view t(buf, static_cast<std::size_t>(r.ptr - buf));
    // 1e-07 is written 1e-7, as script source spells it.
    const auto e = t.find('e');
    out.append(t.substr(0, e + 2));
    auto digits = t.substr(e + 2);
    while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
    out.append(digits);
    return;
  }
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

// Writes a single value as a script literal; false when it has no such form, with the reason.
bool EncodeJSValue(const Value& v, std::string& out, std::string& reason) {
  switch (v.kind()) {
    case ValueKind::kNil:
      out += "null";
      return true;
    case ValueKind::kPage:
      out += "{}";
      return true;
    case ValueKind::kBool:
      out += v.AsBool() ? "true" : "false";
      return true;
    case ValueKind::kInt:
    case ValueKind::kUint8: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.IntegerValue());
      out.append(buf, r.ptr);
      return true;
    }
    case ValueKind::kFloat: {
      const double f = v.AsFloat();
      if (std::isnan(f) || std::isinf(f)) {
        reason = "json: unsupported value: ";
        AppendFloat(reason, f);
        return false;
      }
      AppendJSONNumber(f, out);
      return true;
    }
    case ValueKind::kComplex:
      reason = "json: unsupported type: complex128";
      return false;
    case ValueKind::kString:
      text::AppendJsonString(out, v.AsString());
      return true;
  }
  return false;
}

bool IsJSIdentByte(char c) { return IsAsciiAlnum(c) || c == '_' || c == '$'; }

// The comment that carries an encoding failure must not close itself or the script.
void AppendCommentSafe(std::string_view s, std::string& out) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "*/") == 0) {
      out += "* /";
      ++i;
    } else if (s[i] == '<' && (s.compare(i, 8, "</script") == 0 || s.compare(i, 4, "<!--") == 0)) {
      out += "\\x3C";
    } else {
      out += s[i];
    }
  }
}

void JSValEscape(std::span<const Value> args, std::string& out) {
  // Encoded straight into `out` (the JSON string encoder writes U+2028 and U+2029 as
  // escapes already); the blanks around a literal that begins or ends like a word are
  // put in afterwards.
  const std::size_t start = out.size();
  std::string reason;
  bool ok;
  if (args.size() == 1) {
    ok = EncodeJSValue(args[0], out, reason);
  } else {
    std::string joined;
    std::vector<Value> present;
    for (const auto& a : args) {
      if (!a.IsNil()) present.push_back(a);
    }
    AppendPrint(joined, present);
    ok = EncodeJSValue(Value::BorrowedString(joined), out, reason);
  }
  if (!ok) {
    out.resize(start);
    out += " /* ";
    AppendCommentSafe(reason, out);
    out += " */null ";
    return;
  }
  if (out.size() == start) {
    out += " null ";
    return;
  }
  if (IsJSIdentByte(out[start]) || IsJSIdentByte(out.back())) {
    out.insert(out.begin() + static_cast<std::ptrdiff_t>(start), ' ');
    out += ' ';
  }
}

// True for the ASCII characters that a regular expression may read as syntax.
bool IsASCIIPunctuation(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7F && !IsAsciiAlnum(c) && c != '_';
}

void AppendHexEscape(char c, std::string& out) {
  const auto u = static_cast<unsigned char>(c);
  out += "\\x";
  out += kHexDigits[u >> 4];
  out += kHexDigits[u & 0xF];
}

// Rewrites an escaped script value so that, read as a regular expression, it cannot end it,
// open a class or be refused as one: outside strings "/", "[" and "]" become escapes that mean
// the same; inside a string (between the quotes that the value's escaping wrote, the only
// ones not escaped) every ASCII punctuation character becomes a \x escape, which means the
// same in a string and in a regular expression of any flags. Escapes already there stay.
void JSEitherReading(std::string_view s, std::string& out, bool all_string) {
  bool in_string = all_string;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '\\' && i + 1 < s.size()) {
      // A regular expression with the u or v flag refuses the escaped quote of a JSON string.
      if (s[i + 1] == '"') {
        AppendHexEscape('"', out);
      } else {
        out.append(s.substr(i, 2));
      }
      ++i;
    } else if (c == '"' && !all_string) {
      in_string = !in_string;
      out += c;
    } else if (in_string && IsASCIIPunctuation(c)) {
      AppendHexEscape(c, out);
    } else if (c == '/') {
      out += "\\/";
    } else if (c == '[') {
      out += "\\u005b";
    } else if (c == ']') {
      out += "\\u005d";
    } else {
      out += c;
    }
  }
}

// Rewrites the inside of an escaped regular expression so that, read as code, it is a
// syntax error or plain names: every ASCII character but letters, digits and "_" becomes a
// \x escape, which means the same in the expression. Escapes already there stay, and so does
// the empty expression "(?:)".
void JSRegexpEitherReading(std::string_view s, std::string& out) {
  if (s == "(?:)") {
    out += s;
    return;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '\\' && i + 1 < s.size()) {
      out.append(s.substr(i, 2));
      ++i;
    } else if (c >= 0x80 || IsAsciiAlnum(static_cast<char>(c)) || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHexDigits[c >> 4];
      out += kHexDigits[c & 0xF];
    }
  }
}

// True when `c`, written right after "&", "&name" or "&#digits", would go on with that
// character reference (or end it with ";").
bool ContinuesReference(char c) { return IsAsciiAlnum(c) || c == '#' || c == ';'; }

// Writes an escaped value that follows an unfinished character reference in an attribute
// value so that it cannot continue that reference: a first character that would is written
// as a numeric reference of its own, which ends the text's "&..." as plain text. The decoded
// value is the same either way, unless the value would have completed the reference.
void BreakReference(std::string_view s, std::string& out) {
  if (!s.empty() && ContinuesReference(s[0])) {
    out += "&#";
    out += std::to_string(static_cast<unsigned char>(s[0]));
    out += ';';
    s.remove_prefix(1);
  }
  out += s;
}

// True when the escaper leaves `s` exactly as it is.
bool Unchanged(EscaperId id, std::string_view s) {
  const Table* table = nullptr;
  switch (id) {
    case EscaperId::kHTMLEscape:
    case EscaperId::kAttrEscape:
      table = &kHTMLTable;
      break;
    case EscaperId::kUnquotedAttrEscape:
      if (s.empty()) return false;
      table = &kUnquotedTable;
      break;
    case EscaperId::kJSStrEscape:
      table = &kJSStrTable;
      break;
    case EscaperId::kJSTmplLitEscape:
      table = &kJSTmplTable;
      break;
    case EscaperId::kJSRegexpEscape:
      if (s.empty()) return false;
      table = &kJSRegexpTable;
      break;
    case EscaperId::kCSSEscape:
      table = &kCSSTable;
      break;
    case EscaperId::kURLNormalise:
    case EscaperId::kURLEscape: {
      const auto& keep = id == EscaperId::kURLNormalise ? kURLNormalKeep : kURLUnreserved;
      for (char c : s) {
        if (!keep[static_cast<unsigned char>(c)]) return false;
      }
      return true;
    }
    case EscaperId::kURLFilter:
      return IsSafeURL(s);
    case EscaperId::kReferenceBreak:
      return s.empty() || !ContinuesReference(s[0]);
    case EscaperId::kAttrNameFilter:
    case EscaperId::kCommentStep:
    case EscaperId::kSrcsetEscape:
    case EscaperId::kURLListEscape:
    case EscaperId::kURLSchemeFilter:
    case EscaperId::kURLSchemeBreak:
    case EscaperId::kJSEitherReading:
    case EscaperId::kJSLiteralEitherReading:
    case EscaperId::kJSRegexpEitherReading:
    case EscaperId::kJSValEscape:
    case EscaperId::kCSSValueFilter:
      return false;
  }
  if (table == nullptr) return false;
  for (char c : s) {
    if (!(*table)[static_cast<unsigned char>(c)].empty()) return false;
  }
  return true;
}

constexpr std::string_view kNames[kEscaperCount] = {
    "_vellum_htmlEscaper",
    "_vellum_attrEscaper",
    "_vellum_unquotedAttrEscaper",
    "_vellum_attrNameFilter",
    "_vellum_commentEscaper",
    "_vellum_urlFilter",
    "_vellum_urlNormalizer",
    "_vellum_urlEscaper",
    "_vellum_srcsetEscaper",
    "_vellum_jsValEscaper",
    "_vellum_jsStrEscaper",
    "_vellum_jsTmplLitEscaper",
    "_vellum_jsRegexpEscaper",
    "_vellum_cssValueFilter",
    "_vellum_cssEscaper",
    "_vellum_urlListEscaper",
    "_vellum_urlSchemeFilter",
    "_vellum_urlSchemeBreaker",
    "_vellum_jsEitherReadingEscaper",
    "_vellum_jsRegexpEitherReadingEscaper",
    "_vellum_jsLiteralEitherReadingEscaper",
    "_vellum_referenceBreaker",
};

}  // namespace

void DecodeCSS(std::string_view s, std::string& out) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto slash = s.find('\\', i);
    if (slash == std::string_view::npos) {
      out.append(s.substr(i));
      return;
    }
    out.append(s.substr(i, slash - i));
    i = slash;
    if (i + 1 >= n) return;  // a lone backslash at the end decodes to nothing
    if (IsAsciiHexDigit(s[i + 1])) {
      std::size_t j = i + 1;
      char32_t cp = 0;
      while (j < n && j < i + 7 && IsAsciiHexDigit(s[j])) cp = cp * 16 + HexValue(s[j++]);
      AppendUTF8(cp, out);
      // One white-space character (or CR LF) after a hex escape belongs to it.
      if (j + 1 < n && s[j] == '\r' && s[j + 1] == '\n') {
        j += 2;
      } else if (j < n && IsCSSSpace(s[j])) {
        ++j;
      }
      i = j;
    } else {
      // A backslash before any other character stands for that character.
      std::size_t len = 1;
      const auto b = static_cast<unsigned char>(s[i + 1]);
      if (b >= 0xF0) {
        len = 4;
      } else if (b >= 0xE0) {
        len = 3;
      } else if (b >= 0xC0) {
        len = 2;
      }
      len = std::min(len, n - i - 1);
      out.append(s.substr(i + 1, len));
      i += 1 + len;
    }
  }
}

std::string_view EscaperName(EscaperId id) { return kNames[static_cast<int>(id)]; }

std::optional<EscaperId> EscaperByName(std::string_view name) {
  for (int i = 0; i < kEscaperCount; ++i) {
    if (kNames[i] == name) return static_cast<EscaperId>(i);
  }
  return std::nullopt;
}

void AppendEscapedText(EscaperId id, std::string_view s, std::string& out) {
  switch (id) {
    case EscaperId::kHTMLEscape:
    case EscaperId::kAttrEscape:
      Replace<kHTMLTable>(s, out);
      return;
    case EscaperId::kUnquotedAttrEscape:
      if (s.empty()) {
        out += kFilterSentinel;
        return;
      }
      Replace<kUnquotedTable>(s, out);
      return;
    case EscaperId::kAttrNameFilter:
      AttrNameFilter(s, out);
      return;
    case EscaperId::kCommentStep:
      return;
    case EscaperId::kURLFilter:
      if (IsSafeURL(s)) {
        out += s;
      } else {
        AppendFiltered(out);
      }
      return;
    case EscaperId::kURLNormalise:
      ProcessURL(s, true, out);
      return;
    case EscaperId::kURLEscape:
      ProcessURL(s, false, out);
      return;
    case EscaperId::kSrcsetEscape:
      Srcset(s, out);
      return;
    case EscaperId::kURLListEscape:
      URLList(s, out);
      return;
    case EscaperId::kURLSchemeFilter:
      if (IsSafeScheme(s)) {
        out += s;
      } else {
        AppendFiltered(out);
      }
      return;
    case EscaperId::kJSEitherReading:
      JSEitherReading(s, out, false);
      return;
    case EscaperId::kJSLiteralEitherReading:
      JSEitherReading(s, out, true);
      return;
    case EscaperId::kJSRegexpEitherReading:
      JSRegexpEitherReading(s, out);
      return;
    case EscaperId::kURLSchemeBreak: {
      // A ":" before any "/", "?" or "#" would end the scheme.
      const auto colon = s.find_first_of(":/?#");
      if (colon == std::string_view::npos || s[colon] != ':') {
        out += s;
        return;
      }
      out.append(s.substr(0, colon));
      out += "%3a";
      out.append(s.substr(colon + 1));
      return;
    }
    case EscaperId::kJSValEscape: {
      const Value v = Value::BorrowedString(s);
      JSValEscape(std::span<const Value>(&v, 1), out);
      return;
    }
    case EscaperId::kJSStrEscape:
      Replace<kJSStrTable>(s, out);
      return;
    case EscaperId::kJSTmplLitEscape:
      Replace<kJSTmplTable>(s, out);
      return;
    case EscaperId::kJSRegexpEscape:
      if (s.empty()) {
        out += "(?:)";
        return;
      }
      Replace<kJSRegexpTable>(s, out);
      return;
    case EscaperId::kCSSValueFilter:
      CSSValueFilter(s, out);
      return;
    case EscaperId::kCSSEscape:
      CSSEscape(s, out);
      return;
    case EscaperId::kReferenceBreak:
      BreakReference(s, out);
      return;
  }
}

void AppendEscaper(EscaperId id, std::span<const Value> args, std::string& out) {
  if (id == EscaperId::kJSValEscape) {
    JSValEscape(args, out);
    return;
  }
  if (args.size() == 1 && args[0].IsString()) {
    AppendEscapedText(id, args[0].AsString(), out);
    return;
  }
  if (args.size() == 1) {
    // A number or the page record is printed in place; it is moved aside only in the rare
    // case that its text needs escaping (as the "+" of 1e+06 does in HTML).
    const std::size_t start = out.size();
    if (!args[0].IsNil()) AppendText(out, args[0]);
    if (Unchanged(id, std::string_view(out).substr(start))) return;
    std::string text = out.substr(start);
    out.resize(start);
    AppendEscapedText(id, text, out);
    return;
  }
  std::string joined;
  {
    std::vector<Value> present;
    present.reserve(args.size());
    for (const auto& a : args) {
      if (!a.IsNil()) present.push_back(a);
    }
    AppendPrint(joined, present);
  }
  AppendEscapedText(id, joined, out);
}

Value CallEscaper(EscaperId id, std::span<const Value> args) {
  if (args.size() == 1 && args[0].IsString() && Unchanged(id, args[0].AsString())) {
    return args[0];
  }
  std::string out;
  AppendEscaper(id, args, out);
  return Value::String(std::move(out));
}

}  // namespace vellum::pagetemplate
