#include "text/json.hpp"

#include <array>
#include <cstdint>
#include <cstring>

namespace vellum::text {
namespace {

// What each ASCII byte becomes: 0 copies it, 'u' writes \u00XX, anything else \<that char>.
constexpr auto kAsciiEscape = [] {
  std::array<char, 128> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 'u';
  t['\b'] = 'b';
  t['\f'] = 'f';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t['\t'] = 't';
  t['"'] = '"';
  t['\\'] = '\\';
  t['<'] = t['>'] = t['&'] = 'u';
  return t;
}();
static_assert(kAsciiEscape['<'] == 'u' && kAsciiEscape['\n'] == 'n' && kAsciiEscape[0x7F] == 0);

constexpr char kHex[] = "0123456789abcdef";

// Length of the valid UTF-8 sequence at the start of `s` (whose first byte is >= 0x80),
// or 0 when that byte does not begin one.
std::size_t ValidSequenceLength(std::string_view s) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto cont = [&](std::size_t i) { return i < s.size() && (at(i) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    if (b0 == 0xE0 && at(1) < 0xA0) return 0;   // overlong
    if (b0 == 0xED && at(1) >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    if (b0 == 0xF0 && at(1) < 0x90) return 0;   // overlong
    if (b0 == 0xF4 && at(1) >= 0x90) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The plain table is what the escape table leaves alone.
static_assert([] {
  for (int c = 0; c < 0x80; ++c) {
    if (kJsonPlain[c] != (kAsciiEscape[c] == 0)) return false;
  }
  return !kJsonPlain[0x80] && !kJsonPlain[0xFF];
}());
static_assert(JsonPlainWord(0x6162636465666768) && !JsonPlainWord(0x6162632265666768) &&
              !JsonPlainWord(0x616263263c666768) && !JsonPlainWord(0x616263643e666768) &&
              !JsonPlainWord(0x6162635c65666768) && !JsonPlainWord(0x616263641f666768) &&
              !JsonPlainWord(0x61626364c3a96768) && JsonPlainWord(0x7f2124273d3f4023));

// Where escaped text goes: the end of a string, or memory with room for the worst case.
// Each copies the run of plain bytes from `i` on and returns where the run ends; runs are
// looked at eight bytes at a time.
struct StringSink {
  std::string& out;
  std::size_t CopyPlain(std::string_view s, std::size_t i) {
    const std::size_t run = i;
    while (s.size() - i >= 8 && JsonPlainWord(LoadWord(s.data() + i))) i += 8;
    while (i < s.size() && kJsonPlain[static_cast<unsigned char>(s[i])]) ++i;
    out.append(s.data() + run, i - run);
    return i;
  }
  void Put(const char* bytes, std::size_t n) { out.append(bytes, n); }
};
struct MemorySink {
  char* at;
  std::size_t CopyPlain(std::string_view s, std::size_t i) { return CopyJsonPlain(at, s, i); }
  void Put(const char* bytes, std::size_t n) {
    std::memcpy(at, bytes, n);
    at += n;
  }
};

template <typename Sink>
void Escape(Sink& out, std::string_view s, std::size_t i = 0) {
  while (i < s.size()) {
    // Plain bytes, which are nearly all bytes, are copied a run at a time.
    i = out.CopyPlain(s, i);
    if (i == s.size()) break;
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      const char e = kAsciiEscape[b];
      if (e == 'u') {
        const char escaped[] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.Put(escaped, sizeof escaped);
      } else {
        const char escaped[] = {'\\', e};
        out.Put(escaped, sizeof escaped);
      }
      ++i;
      continue;
    }
    const std::size_t len = ValidSequenceLength(s.substr(i));
    if (len == 0) {
      out.Put("\\ufffd", 6);
      ++i;
    } else if (len == 3 && b == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out.Put(s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029", 6);
      i += 3;
    } else {
      out.Put(s.data() + i, len);
      i += len;
    }
  }
}

}  // namespace

void AppendJsonEscaped(std::string& out, std::string_view s) {
  StringSink sink{out};
  Escape(sink, s);
}

char* WriteJsonEscapedFrom(char* at, std::string_view s, std::size_t from) {
  MemorySink sink{at};
  Escape(sink, s, from);
  return sink.at;
}

void AppendJsonString(std::string& out, std::string_view s) {
  out += '"';
  AppendJsonEscaped(out, s);
  out += '"';
}

std::string JsonString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendJsonString(out, s);
  return out;
}

}  // namespace vellum::text
