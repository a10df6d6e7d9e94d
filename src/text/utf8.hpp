#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellum::text {

inline constexpr char32_t kRuneError = 0xFFFD;
inline constexpr char32_t kMaxRune = 0x10FFFF;

struct DecodedRune {
  char32_t rune;
  std::size_t width;  // bytes taken from the input: 0 only for empty input
};

/// Decodes the first character of `s`. An invalid or truncated sequence, an overlong form,
/// a surrogate or a value past U+10FFFF decodes as U+FFFD of width 1; empty input as U+FFFD
/// of width 0.
DecodedRune DecodeRune(std::string_view s) noexcept;

/// True for a Unicode scalar value (not a surrogate, at most U+10FFFF).
bool ValidRune(char32_t r) noexcept;

/// True when every byte of `s` belongs to a valid UTF-8 sequence.
bool ValidUtf8(std::string_view s) noexcept;

/// Appends the UTF-8 encoding of `r` (U+FFFD for a value that is no scalar value).
void AppendRune(std::string& out, char32_t r);

/// The number of characters in `s`, each invalid byte counting as one.
std::size_t RuneCount(std::string_view s) noexcept;

/// The longest prefix of `s` holding at most `n` characters (invalid bytes count as one).
std::string_view CutRunes(std::string_view s, std::size_t n) noexcept;

/// Character classes. Printable: letters, marks, numbers, punctuation, symbols and the ASCII
/// space. Letter: any letter category. Digit: decimal digits (Nd). Space: tab, line feed,
/// vertical tab, form feed, carriage return, space, U+0085, and the space, line and
/// paragraph separators.
bool IsPrint(char32_t r) noexcept;
bool IsLetter(char32_t r) noexcept;
bool IsDigit(char32_t r) noexcept;
bool IsSpace(char32_t r) noexcept;

}  // namespace vellum::text
