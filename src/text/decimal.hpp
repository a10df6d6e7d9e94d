#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::text {

/// The most digits of a 64-bit unsigned number.
inline constexpr std::size_t kMaxDecimalDigits = 20;

/// Writes `v` in decimal digits at `at`, which has room for kMaxDecimalDigits; returns the end.
inline char* WriteDecimal(char* at, std::uint64_t v) {
  char digits[kMaxDecimalDigits];
  char* first = digits + kMaxDecimalDigits;
  do {
    *--first = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (const char* d = first; d != digits + kMaxDecimalDigits; ++d) *at++ = *d;
  return at;
}

}  // namespace vellum::text
