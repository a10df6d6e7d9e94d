/*
 * Checks the writers that put decimal digits into a caller's buffer, one using as many digits as
 * the number needs and one using a fixed count. Two small helpers turn their output into strings,
 * which the tables compare with the expected text.
 */
#include "text/decimal.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace vellum::text {
namespace {

// The writer's result bounds the string, so the buffer needs no terminating zero.
std::string Decimal(std::uint64_t v) {
  char text[kMaxDecimalDigits];
  return std::string(text, WriteDecimal(text, v));
}

// The same buffer limits n, which must not exceed kMaxDecimalDigits.
std::string Digits(std::uint64_t v, std::size_t n) {
  char text[kMaxDecimalDigits];
  return std::string(text, WriteDigits(text, v, n));
}

// Around each power of ten the digit count changes, and around 10^9 and 10^18 the writer
// splits the number into nines.
TEST(Decimal, Table) {
  struct Case {
    std::uint64_t v;
    std::string_view want;
  };
  const Case kCases[] = {
      {0, "0"},
      {7, "7"},
      {9, "9"},
      {10, "10"},
      {99, "99"},
      {100, "100"},
      {200, "200"},
      {4096, "4096"},
      {12'345, "12345"},
      {99'999'999, "99999999"},
      {100'000'000, "100000000"},
      {999'999'999, "999999999"},
      {1'000'000'000, "1000000000"},
      {1'000'000'007, "1000000007"},
      {4'294'967'295, "4294967295"},
      {4'294'967'296, "4294967296"},
      {999'999'999'999'999'999, "999999999999999999"},
      {1'000'000'000'000'000'000, "1000000000000000000"},
      {1'000'000'000'000'000'001, "1000000000000000001"},
      {10'000'000'000'000'000'000u, "10000000000000000000"},
      {std::numeric_limits<std::uint64_t>::max(), "18446744073709551615"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Decimal(c.v), c.want) << c.v;
    // The count must agree with the digits written, which makes it 1 for zero.
    EXPECT_EQ(DecimalDigits(c.v), c.want.size()) << c.v;
  }
}

TEST(Decimal, DigitsKeepLeadingZerosAndTheLastN) {
  struct Case {
    std::uint64_t v;
    std::size_t n;
    std::string_view want;
  };
  // Too small a count keeps the low digits, so 12345 in three places is "345" and 10^9 in nine
  // places is all zeros. Too large a count pads on the left, and a count of zero writes nothing.
  const Case kCases[] = {
      {0, 0, ""},
      {5, 1, "5"},
      {5, 2, "05"},
      {120'000'000, 9, "120000000"},
      {1, 9, "000000001"},
      {999'999'999, 9, "999999999"},
      {345, 3, "345"},
      {12'345, 3, "345"},
      {1'000'000'000, 9, "000000000"},
      {123, 12, "000000000123"},
      {std::numeric_limits<std::uint64_t>::max(), 20, "18446744073709551615"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Digits(c.v, c.n), c.want) << c.v << " " << c.n;
}

}  // namespace
}  // namespace vellum::text
