#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

// Byte-wise ASCII helpers: protocol and markup rules that never depend on Unicode. The
// Unicode classes (letters, digits, spaces of every script) are in utf8.hpp.
namespace vellum::text {

/// The bytes that C's isspace accepts: blank, tab, line feed, vertical tab, form feed, CR.
inline constexpr std::string_view kAsciiSpaces = " \t\n\v\f\r";
/// The bytes that HTML counts as white space: those of kAsciiSpaces but vertical tab.
inline constexpr std::string_view kHTMLSpaces = " \t\n\f\r";

/// "A" to "Z" and "a" to "z".
constexpr bool IsAsciiLetter(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
/// "0" to "9".
constexpr bool IsAsciiDigit(char c) noexcept { return c >= '0' && c <= '9'; }
/// An ASCII letter or digit.
constexpr bool IsAsciiAlnum(char c) noexcept { return IsAsciiLetter(c) || IsAsciiDigit(c); }
/// An ASCII digit, or a letter from "a" to "f" in either case.
constexpr bool IsAsciiHexDigit(char c) noexcept {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
/// The C0 controls and DEL.
constexpr bool IsAsciiControl(char c) noexcept {
  const auto u = static_cast<unsigned char>(c);
  return u < 0x20 || u == 0x7F;
}
/// One of kAsciiSpaces.
constexpr bool IsAsciiSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
/// One of kHTMLSpaces.
constexpr bool IsHTMLSpace(char c) noexcept {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

/// The value of one hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// `c` in lower case when it is an ASCII capital; every other byte is itself.
constexpr char AsciiLower(char c) noexcept {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `s` with its ASCII capitals in lower case.
std::string AsciiLowered(std::string_view s);

/// Whether `a` and `b` are equal when ASCII capitals count as their lower-case letters.
constexpr bool EqualsIgnoreCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  std::size_t i = 0;
  if (!std::is_constant_evaluated()) {
    // Header names mostly arrive in the case they are looked up in: words equal byte for
    // byte are passed over eight bytes at a time, and only a word that differs is looked into.
    for (; i + 8 <= a.size(); i += 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) break;
    }
    // The last bytes of a name that passed so far, as one word overlapping the one before.
    if (i < a.size() && i + 8 > a.size() && a.size() >= 8) {
      std::uint64_t x = 0;
      std::uint64_t y = 0;
      std::memcpy(&x, a.data() + a.size() - 8, 8);
      std::memcpy(&y, b.data() + b.size() - 8, 8);
      if (x == y) return true;
    }
  }
  for (; i < a.size(); ++i) {
    const auto x = static_cast<unsigned char>(a[i]);
    const auto y = static_cast<unsigned char>(b[i]);
    if (x == y) continue;
    // Bytes that differ match only as the two cases of one letter.
    if ((x | 0x20) != (y | 0x20) || (x | 0x20) < 'a' || (x | 0x20) > 'z') return false;
  }
  return true;
}

/// Whether `s` begins with `prefix`, compared as EqualsIgnoreCase does.
constexpr bool StartsWithIgnoreCase(std::string_view s, std::string_view prefix) noexcept {
  return s.size() >= prefix.size() && EqualsIgnoreCase(s.substr(0, prefix.size()), prefix);
}

/// `s` without the bytes of `chars` at either end.
constexpr std::string_view TrimChars(std::string_view s, std::string_view chars) noexcept {
  while (!s.empty() && chars.find(s.front()) != chars.npos) s.remove_prefix(1);
  while (!s.empty() && chars.find(s.back()) != chars.npos) s.remove_suffix(1);
  return s;
}

}  // namespace vellum::text
