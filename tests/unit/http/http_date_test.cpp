/*
 * Checks the conversion between seconds since 1970 and HTTP date texts in both directions.
 * Formatting is tried directly and through the cached variant, and its output is parsed back to
 * the same number. Parsing takes a current time as well, because a two-digit year has no century
 * of its own.
 */
#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

constexpr std::int64_t kNow = 1797811200;  // 2026-12-21

TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // The present time can't be predicted, so just the fixed length of the form is checked.
  EXPECT_EQ(CurrentHttpDate().size(), 29u);
}

TEST(FormatHttpDate, ImfFixdate) {
  struct Case {
    std::int64_t seconds;
    std::string_view want;
  };
  const Case kCases[] = {
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(FormatHttpDate(c.seconds), c.want) << c.seconds;
    // The seconds jump forwards and backwards between rows (0, then -1, then 951782400), so a text
    // cached for one second must not be returned for another.
    EXPECT_EQ(CachedHttpDate(c.seconds), c.want) << c.seconds;
    EXPECT_EQ(ParseHttpDate(c.want), c.seconds) << c.want;
  }
}

TEST(ParseHttpDate, ThreeFormsAndRejects) {
  struct Case {
    std::string_view text;
    std::optional<std::int64_t> want;
  };
  const Case kCases[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 06 08:49:37 1994", 784111777},
      {"Thursday, 01-Jan-70 00:00:00 GMT", 3155760000},
      {"Tuesday, 01-Jan-68 00:00:00 GMT", 3092601600},
      // The weekday is read but not checked against the date.
      {"Mon, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sun, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT ", std::nullopt},
      {" Sun, 06 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 94 08:49:37 GMT", std::nullopt},
      {"Sun, 31 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 29 Feb 1900 08:49:37 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:60:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:60 GMT", std::nullopt},
      {"Sun, 00 Nov 1994 08:49:37 GMT", std::nullopt},
      {"Sun, 06-Nov-94 08:49:37 GMT", std::nullopt},
      {"Sun Nov  6 08:49:37 1994 GMT", std::nullopt},
      {"1994-11-06T08:49:37Z", std::nullopt},
  };
  // A fixed current time keeps the two-digit rows independent of the day the test runs: in 2026,
  // "70" means 2070, while "94" means 1994, since 2094 would lie 68 years ahead.
  for (const auto& c : kCases) EXPECT_EQ(ParseHttpDate(c.text, kNow), c.want) << c.text;
}

TEST(ParseHttpDate, TwoDigitYearsLieAtMostFiftyYearsAhead) {
  struct Case {
    std::int64_t now;
    std::string_view text;
    std::int64_t want;
  };
  // A present in another century shows that the century is worked out from the current time and
  // not fixed.
  constexpr std::int64_t k2150 = 5693328000;  // 2150-06-01
  // In 2026 the year 76 is read as 2076, 50 years ahead, but 77 would be 51 ahead and falls back
  // to 1977. In 2150 the same border lies between 00, read as 2200, and 01, read as 2101.
  const Case kCases[] = {
      {kNow, "Wednesday, 01-Jan-76 00:00:00 GMT", 3345062400},   // 2076
      {kNow, "Saturday, 01-Jan-77 00:00:00 GMT", 220924800},     // 1977
      {kNow, "Tuesday, 01-Jan-69 00:00:00 GMT", 3124224000},     // 2069
      {k2150, "Thursday, 01-Jan-70 00:00:00 GMT", 6311433600},   // 2170
      {k2150, "Sunday, 01-Jan-00 00:00:00 GMT", 7258118400},     // 2200
      {k2150, "Wednesday, 01-Jan-01 00:00:00 GMT", 4133980800},  // 2101
  };
  for (const auto& c : kCases) EXPECT_EQ(ParseHttpDate(c.text, c.now), c.want) << c.text;
}

}  // namespace
}  // namespace vellum::http
