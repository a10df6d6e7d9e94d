/*
 * Checks the text of timestamps, first through AppendTimestamp with a given offset, then through
 * FormatTimestamp, which takes the offset from the process's time zone. The second test changes TZ
 * as it goes, so the order of its steps matters: each UseZone call governs the checks up to the
 * next.
 */
#include "applog/timestamp.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace vellum::applog {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using std::chrono::system_clock;

void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

constexpr std::int64_t kMarch7 = 1741334645;  // 2025-03-07T08:04:05Z

TEST(Timestamp, FormWithGivenOffset) {
  struct Case {
    std::int64_t seconds;
    std::uint32_t nanos;
    // Seconds east of UTC: -19800 is -05:30 and turns 08:04:05 into 02:34:05.
    int offset;
    std::string_view want;
  };
  const Case kCases[] = {
      {kMarch7, 0, 0, "2025-03-07T08:04:05Z"},
      {kMarch7, 1, 0, "2025-03-07T08:04:05.000000001Z"},
      {kMarch7, 120'000'000, 3600, "2025-03-07T09:04:05.12+01:00"},
      {kMarch7, 999'999'999, -19800, "2025-03-07T02:34:05.999999999-05:30"},
      {kMarch7, 500, 3600 * 14, "2025-03-07T22:04:05.0000005+14:00"},
      {kMarch7, 0, 30, "2025-03-07T08:04:35+00:00"},  // seconds of an offset are dropped
      {kMarch7, 0, -3599, "2025-03-07T07:04:06-00:59"},
      {0, 0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, 0, "1969-12-31T23:59:59Z"},
      {951782400, 0, 0, "2000-02-29T00:00:00Z"},
      {4102444799, 0, 0, "2099-12-31T23:59:59Z"},
      {253402300800, 0, 0, "10000-01-01T00:00:00Z"},
      {-62135596800, 0, 0, "0001-01-01T00:00:00Z"},
  };
  for (const auto& c : kCases) {
    // The leading > shows that the text is appended and that what the string held is kept.
    std::string out = ">";
    AppendTimestamp(out, c.seconds, c.nanos, c.offset);
    EXPECT_EQ(out, ">" + std::string(c.want)) << c.want;
  }
}

// Each zone gets instants of its own: the zone lookup is cached per second.
TEST(Timestamp, LocalZone) {
  UseZone("UTC");
  EXPECT_EQ(FormatTimestamp(system_clock::time_point(seconds(kMarch7))), "2025-03-07T08:04:05Z");
  EXPECT_EQ(FormatTimestamp(system_clock::time_point(seconds(kMarch7 + 1) + nanoseconds(1))),
            "2025-03-07T08:04:06.000000001Z");
  // Before 1970 the second rounds down and the fraction counts up from it.
  EXPECT_EQ(FormatTimestamp(system_clock::time_point(nanoseconds(-1))),
            "1969-12-31T23:59:59.999999999Z");
  EXPECT_EQ(FormatTimestamp(system_clock::time_point(seconds(-1))), "1969-12-31T23:59:59Z");

  // POSIX zone strings count westward, so XXX-1 lies one hour east of UTC and prints +01:00.
  UseZone("XXX-1");
  EXPECT_EQ(FormatTimestamp(
                system_clock::time_point(seconds(kMarch7 + 2) + std::chrono::milliseconds(120))),
            "2025-03-07T09:04:07.12+01:00");

  UseZone("YYY+5:30");
  EXPECT_EQ(FormatTimestamp(system_clock::time_point(seconds(kMarch7 + 3))),
            "2025-03-07T02:34:08-05:30");

  // Daylight saving time switches the offset at the transition.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // M3.5.0 is the last Sunday of March, at 02:00 local time by default, which is 01:00 UTC while
  // the offset is +01:00. One second earlier still prints 01:59:59; the switch itself prints
  // 03:00:00.
  const std::int64_t switch_at = 1743296400;  // 2025-03-30T01:00:00Z
  EXPECT_EQ(FormatTimestamp(system_clock::time_point(seconds(switch_at - 1))),
            "2025-03-30T01:59:59+01:00");
  EXPECT_EQ(FormatTimestamp(system_clock::time_point(seconds(switch_at))),
            "2025-03-30T03:00:00+02:00");
  // TZ belongs to the whole process, so tests that run later would otherwise see the CET rule.
  UseZone("UTC");
}

}  // namespace
}  // namespace vellum::applog
