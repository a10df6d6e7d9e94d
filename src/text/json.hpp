#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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
  constexpr std::uint64_t kOnes = 0x0101010101010101;
  constexpr std::uint64_t kHighs = kOnes * 0x80;
  const auto has_zero = [](std::uint64_t x) { return (x - kOnes) & ~x & kHighs; };
  const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
  // " (0x22) and & (0x26) differ in one bit, as do < (0x3C) and > (0x3E).
  const std::uint64_t quote_amp = has_zero((w | kOnes * 0x04) ^ (kOnes * 0x26));
  const std::uint64_t angle = has_zero((w | kOnes * 0x02) ^ (kOnes * 0x3E));
  const std::uint64_t backslash = has_zero(w ^ (kOnes * 0x5C));
  return ((w | below_space) & kHighs) == 0 && (quote_amp | angle | backslash) == 0;
}

/// Copies the bytes of `s` from `i` on up to the first one that escaping changes, advancing
/// `at`; returns where it stopped. Plain words are stored whole, so `at` needs the room of
/// WriteJsonEscaped.
inline std::size_t CopyJsonPlain(char*& at, std::string_view s, std::size_t i) {
  char* out = at;
  for (std::uint64_t w = 0; s.size() - i >= 8; i += 8, out += 8) {
    std::memcpy(&w, s.data() + i, 8);
    if (!JsonPlainWord(w)) break;
    std::memcpy(out, &w, 8);
  }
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
  const std::size_t plain = CopyJsonPlain(at, s, 0);
  return plain == s.size() ? at : WriteJsonEscapedFrom(at, s, plain);
}

/// Appends `s` as a JSON string: escaped as above, between double quotes.
void AppendJsonString(std::string& out, std::string_view s);

/// `s` as a JSON string, quotes included.
std::string JsonString(std::string_view s);

}  // namespace vellum::text
