/*
 * Checks the conversion between day numbers, counted from 1970-01-01, and calendar dates, along
 * with the division that rounds down.
 */
#include "text/civil_date.hpp"

#include <gtest/gtest.h>

namespace vellum::text {
namespace {

// The Gregorian rules are carried back without a break, and year 0 exists: the day before
// 0001-01-01 is 0000-12-31.
TEST(CivilDate, BothDirections) {
  struct Case {
    std::int64_t days;
    CivilDate date;
  } const cases[] = {
      {0, {1970, 1, 1}},         {-1, {1969, 12, 31}},     {11016, {2000, 2, 29}},
      {-25508, {1900, 3, 1}},    {-135081, {1600, 2, 29}}, {-719162, {1, 1, 1}},
      {2932896, {9999, 12, 31}}, {20808, {2026, 12, 21}},  {-719163, {0, 12, 31}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CivilFromDays(c.days), c.date) << c.days;
    EXPECT_EQ(DaysFromCivil(c.date.year, c.date.month, c.date.day), c.days) << c.days;
  }
  // Every day of four centuries around the epoch goes there and back.
  for (std::int64_t d = -80000; d <= 80000; ++d) {
    const CivilDate c = CivilFromDays(d);
    ASSERT_EQ(DaysFromCivil(c.year, c.month, c.day), d);
  }
}

// Plain integer division would turn -1 / 86400 into 0; rounding down puts the second before the
// epoch on day -1.
TEST(FloorDiv, RoundsDown) {
  EXPECT_EQ(FloorDiv(86399, 86400), 0);
  EXPECT_EQ(FloorDiv(86400, 86400), 1);
  EXPECT_EQ(FloorDiv(-1, 86400), -1);
  EXPECT_EQ(FloorDiv(-86400, 86400), -1);
  EXPECT_EQ(FloorDiv(-86401, 86400), -2);
}

}  // namespace
}  // namespace vellum::text
