/*
 * Checks how a count of nanoseconds becomes a short text with units, both as a new string and
 * appended to one.
 */
#include "text/duration.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace vellum::text {
namespace {

TEST(Duration, Table) {
  struct Case {
    std::int64_t ns;
    std::string_view want;
  };
  constexpr std::int64_t kUs = 1'000, kMs = 1'000'000, kS = 1'000'000'000;
  // Below a minute one unit is used, with trailing zeros of the fraction dropped. From a minute up
  // the smaller units stay even when zero, as in "1h0m0s". The lowest value has no positive
  // counterpart in 64 signed bits, so its magnitude ends in 808, not 807.
  const Case kCases[] = {
      {0, "0s"},
      {1, "1ns"},
      {850, "850ns"},
      {999, "999ns"},
      {kUs, "1\u00b5s"},
      {1500, "1.5\u00b5s"},
      {1001, "1.001\u00b5s"},
      {999'999, "999.999\u00b5s"},
      {kMs, "1ms"},
      {5 * kMs, "5ms"},
      {1'234'567, "1.234567ms"},
      {1'000'001, "1.000001ms"},
      {999'999'999, "999.999999ms"},
      {kS, "1s"},
      {1'500'000'000, "1.5s"},
      {59'999'999'999, "59.999999999s"},
      {60 * kS, "1m0s"},
      {90 * kS, "1m30s"},
      {90 * kS + 250 * kMs, "1m30.25s"},
      {3600 * kS, "1h0m0s"},
      {(2 * 3600 + 3 * 60 + 4) * kS + 5 * kMs, "2h3m4.005s"},
      {-1500, "-1.5\u00b5s"},
      {std::numeric_limits<std::int64_t>::max(), "2562047h47m16.854775807s"},
      {std::numeric_limits<std::int64_t>::min(), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : kCases) EXPECT_EQ(FormatDuration(c.ns), c.want) << c.ns;

  std::string out = "latency ";
  AppendDuration(out, 850);
  EXPECT_EQ(out, "latency 850ns");
}

}  // namespace
}  // namespace vellum::text
