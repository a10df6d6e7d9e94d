#pragma once

#include <cstddef>
#include <cstdint>

namespace vellum::text {

/// The most digits of a 64-bit unsigned number.
inline constexpr std::size_t kMaxDecimalDigits = 20;

/// Writes `v` in decimal digits at `at`, which has room for kMaxDecimalDigits; returns the end.
inline char* WriteDecimal(char* at, std::uint64_t v) {
  // The digits are counted first and written in place from the last, two at a time.
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  std::size_t digits = 1;
  for (std::uint64_t rest = v; rest >= 10; rest /= 10) ++digits;
  char* const end = at + digits;
  char* p = end;
  while (v >= 100) {
    const std::size_t pair = 2 * static_cast<std::size_t>(v % 100);
    v /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (v >= 10) {
    *--p = kPairs[2 * v + 1];
    *--p = kPairs[2 * v];
  } else {
    *--p = static_cast<char>('0' + v);
  }
  return end;
}

}  // namespace vellum::text
