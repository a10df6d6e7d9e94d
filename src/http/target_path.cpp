/*
 * Converts request paths between percent-escaped and decoded form and recognises the canonical
 * escaping. One compile-time table of bytes that stand as themselves drives the encoder, the
 * canonical check and the plain-prefix count, so the three agree. Decoding ignores that table and
 * accepts any well-formed escape, in either hex case.
 */
#include "http/target_path.hpp"

#include <array>
#include <cstring>

#include "http/field_syntax.hpp"
#include "text/ascii.hpp"

namespace vellum::http {
namespace {

constexpr auto kPathSafe = [] {
  std::array<bool, 256> t{};
  // The string_view leaves out the literal's terminating NUL, which a loop over the bare array
  // would mark as safe.
  for (unsigned char c : std::string_view("-_.~$&+,/:;=@")) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  return t;
}();
static_assert(kPathSafe['~'] && kPathSafe['@'] && !kPathSafe['%'] && !kPathSafe['!']);

bool IsUpperHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool DecodePath(std::string_view raw, std::string& out) {
  // Decoding never lengthens the text, so this size bounds every write through `w`. `raw` must not
  // view `out`, and after a false return `out` holds unfinished data.
  out.resize(raw.size());
  char* w = out.data();
  std::size_t i = 0;
  while (i < raw.size()) {
    std::size_t pct = raw.find('%', i);
    std::size_t run = (pct == std::string_view::npos ? raw.size() : pct) - i;
    std::memcpy(w, raw.data() + i, run);
    w += run;
    i += run;
    if (i == raw.size()) break;
    if (i + 2 >= raw.size()) return false;
    int hi = text::HexDigitValue(raw[i + 1]);
    int lo = text::HexDigitValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *w++ = static_cast<char>(hi * 16 + lo);
    i += 3;
  }
  // Drops the unused tail: "a%20b" fills 3 of its 5 bytes.
  out.resize(static_cast<std::size_t>(w - out.data()));
  return true;
}

bool IsCanonicalPath(std::string_view raw) {
  for (std::size_t i = 0; i < raw.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(raw[i]);
    if (c != '%') {
      if (!kPathSafe[c]) return false;
      continue;
    }
    if (i + 2 >= raw.size()) return false;
    int hi = text::HexDigitValue(raw[i + 1]);
    int lo = text::HexDigitValue(raw[i + 2]);
    if (hi < 0 || lo < 0) return false;
    // An escape of a byte that needs none, or lower-case hex, is not the canonical form.
    if (kPathSafe[static_cast<unsigned char>(hi * 16 + lo)]) return false;
    // "%3F" passes, "%3f" fails here, and "%2F" has already failed because '/' is in the table.
    if (!IsUpperHex(raw[i + 1]) || !IsUpperHex(raw[i + 2])) return false;
    i += 2;
  }
  return true;
}

std::size_t PlainPrefixLength(std::string_view raw) { return SpanOf(kPathSafe, raw); }

std::string EncodePath(std::string_view decoded) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(decoded.size());
  for (char ch : decoded) {
    // Unsigned, so bytes above 127 index correctly: 0xE9 becomes "%E9".
    unsigned char c = static_cast<unsigned char>(ch);
    if (kPathSafe[c]) {
      out.push_back(ch);
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace vellum::http
