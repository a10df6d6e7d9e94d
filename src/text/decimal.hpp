#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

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

/// Two ASCII digits for each number 0 to 99, in order.
inline constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

/// 2^57 / 100^i, rounded up.
inline constexpr auto kPairScales = [] {
  struct Table {
    std::uint64_t at[5];
    constexpr std::uint64_t operator[](std::size_t i) const { return at[i]; }
  } t{};
  constexpr std::uint64_t kOne = std::uint64_t{1} << 57;
  std::uint64_t p = 1;
  for (std::size_t i = 0; i < 5; ++i, p *= 100) t.at[i] = kOne / p + (kOne % p != 0 ? 1 : 0);
  return t;
}();

/// Writes `v`, below 10^N with N from 1 to 9, as exactly N digits with leading zeros;
/// returns the end. Without a division: v / 10^k (k the digits after the first one or two)
/// becomes a number with 32 bits of fraction, rounded up by less than 10^-k so that each
/// digit comes out exact, and each next pair is the whole part of the fraction times 100.
template <std::size_t N>
inline char* WriteFixedDigits(char* at, std::uint32_t v) {
  static_assert(N >= 1 && N <= 9);
  constexpr std::size_t kPairs = (N - 1) / 2;
  std::uint64_t t = ((std::uint64_t{v} * kPairScales[kPairs]) >> 25) + 1;
  if constexpr (N % 2 == 1) {
    *at++ = static_cast<char>('0' + (t >> 32));
  } else {
    std::memcpy(at, kDigitPairs + 2 * (t >> 32), 2);
    at += 2;
  }
  for (std::size_t i = 0; i < kPairs; ++i, at += 2) {
    t = (t & 0xFFFF'FFFF) * 100;
    std::memcpy(at, kDigitPairs + 2 * (t >> 32), 2);
  }
  return at;
}

/// WriteFixedDigits for an `n` known only at run time (0 writes nothing).
inline char* WriteShortDigits(char* at, std::uint32_t v, std::size_t n) {
  switch (n) {
    case 1:
      return WriteFixedDigits<1>(at, v);
    case 2:
      return WriteFixedDigits<2>(at, v);
    case 3:
      return WriteFixedDigits<3>(at, v);
    case 4:
      return WriteFixedDigits<4>(at, v);
    case 5:
      return WriteFixedDigits<5>(at, v);
    case 6:
      return WriteFixedDigits<6>(at, v);
    case 7:
      return WriteFixedDigits<7>(at, v);
    case 8:
      return WriteFixedDigits<8>(at, v);
    case 9:
      return WriteFixedDigits<9>(at, v);
    default:
      return at;
  }
}

/// Writes the last `n` decimal digits of `v` at `at`, with leading zeros; returns the end.
template <typename Unsigned = std::uint64_t>
inline char* WriteDigits(char* at, Unsigned v, std::size_t n) {
  if (n - 1 < 9 && v < kPowersOfTen[n])
    return WriteShortDigits(at, static_cast<std::uint32_t>(v), n);
  char* const end = at + n;
  char* p = end;
  for (; n >= 2; n -= 2) {
    const std::size_t pair = 2 * static_cast<std::size_t>(v % 100);
    v /= 100;
    *--p = kDigitPairs[pair + 1];
    *--p = kDigitPairs[pair];
  }
  if (n == 1) *--p = static_cast<char>('0' + v % 10);
  return end;
}

/// Writes `v` in decimal digits at `at`, which has room for kMaxDecimalDigits; returns the end.
inline char* WriteDecimal(char* at, std::uint64_t v) {
  constexpr std::uint64_t kNine = 1'000'000'000;
  // Small numbers (a zero length, a duration's whole part) are common enough for a shortcut.
  if (v < 10) {
    *at = static_cast<char>('0' + v);
    return at + 1;
  }
  // Below 10^9 the count of digits is found by comparisons, which pick the writer at once.
  const auto low = static_cast<std::uint32_t>(v);
  if (v < 10'000) {
    return v < 100     ? WriteFixedDigits<2>(at, low)
           : v < 1'000 ? WriteFixedDigits<3>(at, low)
                       : WriteFixedDigits<4>(at, low);
  }
  if (v < 1'000'000) {
    return v < 100'000 ? WriteFixedDigits<5>(at, low) : WriteFixedDigits<6>(at, low);
  }
  if (v < kNine) {
    return v < 10'000'000    ? WriteFixedDigits<7>(at, low)
           : v < 100'000'000 ? WriteFixedDigits<8>(at, low)
                             : WriteFixedDigits<9>(at, low);
  }
  // Nine digits at a time from the right; 2^64 has twenty.
  std::uint64_t high = v / kNine;
  const auto last_nine = static_cast<std::uint32_t>(v - high * kNine);
  if (high >= kNine) {
    const std::uint64_t top = high / kNine;
    at = WriteShortDigits(at, static_cast<std::uint32_t>(top), DecimalDigits(top));
    high -= top * kNine;
    at = WriteFixedDigits<9>(at, static_cast<std::uint32_t>(high));
  } else {
    at = WriteShortDigits(at, static_cast<std::uint32_t>(high), DecimalDigits(high));
  }
  return WriteFixedDigits<9>(at, last_nine);
}

}  // namespace vellum::text
