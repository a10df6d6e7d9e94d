#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::text {

/// The most digits of a 64-bit unsigned number.
inline constexpr std::size_t kMaxDecimalDigits = 20;

/// Writes `v` in decimal digits at `at`, which has room for kMaxDecimalDigits; returns the end.
inline char* WriteDecimal(char* at, std::uint64_t v) {
  // The digits are counted first and written in place from the last, with no second copy.
  std::size_t digits = 1;
  for (std::uint64_t rest = v; rest >= 10; rest /= 10) ++digits;
  char* const end = at + digits;
  char* p = end;
  do {
    *--p = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  return end;
}

}  // namespace vellum::text
