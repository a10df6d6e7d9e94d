#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vellum::text {

/// The most digits of a 64-bit unsigned number.
inline constexpr std::size_t kMaxDecimalDigits = 20;

/// 10 to the power of the index.
inline constexpr auto kPowersOfTen = [] {
  struct Table {
    std::uint64_t at[kMaxDecimalDigits];
    constexpr std::uint64_t operator[](std::size_t i) const { return at[i]; }
  } t{};
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < kMaxDecimalDigits; ++i, p *= 10) t.at[i] = p;
  return t;
}();

/// The count of decimal digits of `v` (1 for 0).
constexpr std::size_t DecimalDigits(std::uint64_t v) {
  // log10 from the count of binary digits (1233 / 4096 is about log10(2)), then one
  // comparison mends the estimate (0 counts as 1, which has the same digits).
  v |= 1;
  const auto estimate = static_cast<std::size_t>(std::bit_width(v) * 1233) >> 12;
  return estimate + 1 - (v < kPowersOfTen[estimate] ? 1 : 0);
}
static_assert(DecimalDigits(0) == 1 && DecimalDigits(9) == 1 && DecimalDigits(10) == 2 &&
              DecimalDigits(99) == 2 && DecimalDigits(100) == 3 &&
              DecimalDigits(999'999'999) == 9 && DecimalDigits(1'000'000'000) == 10 &&
              DecimalDigits(~std::uint64_t{0}) == 20);

/// Writes the last `n` decimal digits of `v` at `at`, with leading zeros, two at a time;
/// returns the end. A 32-bit `v` divides faster, where the caller knows it fits.
template <typename Unsigned = std::uint64_t>
inline char* WriteDigits(char* at, Unsigned v, std::size_t n) {
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  char* const end = at + n;
  char* p = end;
  for (; n >= 2; n -= 2) {
    const std::size_t pair = 2 * static_cast<std::size_t>(v % 100);
    v /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (n == 1) *--p = static_cast<char>('0' + v % 10);
  return end;
}

/// Writes `v` in decimal digits at `at`, which has room for kMaxDecimalDigits; returns the end.
inline char* WriteDecimal(char* at, std::uint64_t v) {
  return WriteDigits(at, v, DecimalDigits(v));
}

}  // namespace vellum::text
