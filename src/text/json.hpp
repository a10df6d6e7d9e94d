#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "text/bytes.hpp"
#include "text/vector_scans.hpp"

namespace vellum::text {

/// Appends `s` JSON-escaped, without the surrounding quotes: \" and \\; \b \f \n \r \t;
/// \u00XX for the other bytes below 0x20; < > & as \u003c \u003e \u0026, so the text is safe
/// inside HTML; U+2028 and U+2029 as \u2028 and \u2029; \ufffd for each byte that does not
/// begin valid UTF-8. Everything else, 0x7F included, is copied unchanged.
void AppendJsonEscaped(std::string& out, std::string_view s);

/// The most bytes that escaping `size` bytes can give: a byte becomes at most six.
constexpr std::size_t MaxJsonEscapedLength(std::size_t size) { return 6 * size; }

/// Bytes that JSON escaping copies as they are: ASCII but the controls, " \\ < > and &.
inline constexpr std::array<bool, 256> kJsonPlain = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  for (unsigned char c : std::string_view("\"\\<>&")) t[c] = false;
  return t;
}();

/// Whether all eight bytes of `w` are in kJsonPlain; a word that is not holds a byte to
/// look at (which one, the table says).
constexpr bool JsonPlainWord(std::uint64_t w) {
  // " (0x22) and & (0x26) differ in one bit, as do < (0x3C) and > (0x3E).
  const std::uint64_t quote_amp = BytesEqual(w | kWordOnes * 0x04, 0x26);
  const std::uint64_t angle = BytesEqual(w | kWordOnes * 0x02, 0x3E);
  return (BytesBelow(w, 0x20) | BytesNonAscii(w) | quote_amp | angle | BytesEqual(w, 0x5C)) == 0;
}

#if VELLUM_VECTOR_SCANS
/// Whether all sixteen bytes of `v` are in kJsonPlain.
inline bool JsonPlainVector(__m128i v) {
  // As signed bytes, the controls and every byte from 0x80 on are below 0x20.
  const __m128i below_space = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
  const __m128i quote_amp =
      _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x04)), _mm_set1_epi8(0x26));
  const __m128i angle = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(0x02)), _mm_set1_epi8(0x3E));
  const __m128i backslash = _mm_cmpeq_epi8(v, _mm_set1_epi8(0x5C));
  const __m128i bad =
      _mm_or_si128(_mm_or_si128(below_space, quote_amp), _mm_or_si128(angle, backslash));
  return _mm_movemask_epi8(bad) == 0;
}

/// Copies `n` bytes (4 to 16) from `from` to `to` when all are plain, as two loads that may
/// overlap; returns whether it did.
template <std::size_t kHalf>
inline bool CopyJsonPlainPair(char* to, const char* from, std::size_t n) {
  using Word = std::conditional_t<kHalf == 8, std::uint64_t, std::uint32_t>;
  Word first, last;
  std::memcpy(&first, from, kHalf);
  std::memcpy(&last, from + n - kHalf, kHalf);
  // A short pair fills both halves of the vector, so that it holds no byte from elsewhere.
  const __m128i v =
      kHalf == 8 ? _mm_set_epi64x(static_cast<long long>(last), static_cast<long long>(first))
                 : _mm_set1_epi64x(static_cast<long long>((std::uint64_t{last} << 32) | first));
  if (!JsonPlainVector(v)) return false;
  std::memcpy(to, &first, kHalf);
  std::memcpy(to + n - kHalf, &last, kHalf);
  return true;
}
#endif

/// Copies the bytes of `s` from `i` on up to the first one that escaping changes, advancing
/// `at`; returns where it stopped. Plain words are stored whole, so `at` needs the room of
/// WriteJsonEscaped. Always inline: the texts of a log line are short, and a call costs
/// about as much as copying one.
[[gnu::always_inline]] inline std::size_t CopyJsonPlain(char*& at, std::string_view s,
                                                        std::size_t i) {
  char* out = at;
#if VELLUM_VECTOR_SCANS
  // Sixteen bytes at a time, and the last up to sixteen as one vector that ends the text: it
  // may overlap bytes already copied, which it copies again unchanged. A text this short
  // is looked at in two halves that may overlap.
  const std::size_t rest = s.size() - i;
  if (rest >= 16) {
    for (; s.size() - i > 16; i += 16, out += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (!JsonPlainVector(v)) break;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v);
    }
    if (s.size() - i <= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + s.size() - 16));
      if (JsonPlainVector(v)) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (s.size() - i) - 16), v);
        at = out + (s.size() - i);
        return s.size();
      }
    }
  } else if (rest >= 8 ? CopyJsonPlainPair<8>(out, s.data() + i, rest)
                       : rest >= 4 && CopyJsonPlainPair<4>(out, s.data() + i, rest)) {
    at = out + rest;
    return s.size();
  } else if (rest > 0 && rest < 4) {
    // One to three bytes: the first, the middle and the last, which may be the same.
    const char first = s[i], middle = s[i + rest / 2], last = s[s.size() - 1];
    if (kJsonPlain[static_cast<unsigned char>(first)] &&
        kJsonPlain[static_cast<unsigned char>(middle)] &&
        kJsonPlain[static_cast<unsigned char>(last)]) {
      out[0] = first;
      out[rest / 2] = middle;
      out[rest - 1] = last;
      at = out + rest;
      return s.size();
    }
  }
#else
  for (; s.size() - i >= 8; i += 8, out += 8) {
    const std::uint64_t w = LoadWord(s.data() + i);
    if (!JsonPlainWord(w)) break;
    std::memcpy(out, &w, 8);
  }
#endif
  for (; i < s.size() && kJsonPlain[static_cast<unsigned char>(s[i])]; ++i) *out++ = s[i];
  at = out;
  return i;
}

/// WriteJsonEscaped for the rest of `s`, from `from` on.
char* WriteJsonEscapedFrom(char* at, std::string_view s, std::size_t from);

/// AppendJsonEscaped into memory at `at`, which has room for MaxJsonEscapedLength(s.size())
/// bytes; returns the end of what it wrote. Inline, for the texts of a log line: most need
/// no escape at all, and are copied where the call is.
inline char* WriteJsonEscaped(char* at, std::string_view s) {
  if (s.empty()) return at;
  const std::size_t plain = CopyJsonPlain(at, s, 0);
  return plain == s.size() ? at : WriteJsonEscapedFrom(at, s, plain);
}

/// Appends `s` as a JSON string: escaped as above, between double quotes.
void AppendJsonString(std::string& out, std::string_view s);

/// `s` as a JSON string, quotes included.
std::string JsonString(std::string_view s);

}  // namespace vellum::text
