#pragma once

#include <cstdint>

namespace vellum::text {

/// A date of the proleptic Gregorian calendar.
struct CivilDate {
  std::int64_t year;
  int month;  // 1 to 12
  int day;    // 1 to 31

  bool operator==(const CivilDate&) const = default;
};

/// The date `days` days after 1970-01-01 (before it, for negative counts); valid for every
/// day count whose year fits.
CivilDate CivilFromDays(std::int64_t days) noexcept;

/// The day count of a date, as CivilFromDays counts; the inverse of it for valid dates.
std::int64_t DaysFromCivil(std::int64_t year, int month, int day) noexcept;

/// `a / b` rounded toward negative infinity (for b > 0: the day of a second count).
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) noexcept {
  const std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace vellum::text
