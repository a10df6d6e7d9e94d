#include "applog/timestamp.hpp"

#include <time.h>

#include <cstdlib>
#include <cstring>

#include "text/civil_date.hpp"
#include "text/decimal.hpp"

namespace vellum::applog {
namespace {

char* WriteTwo(char* at, unsigned v) {
  at[0] = static_cast<char>('0' + v / 10 % 10);
  at[1] = static_cast<char>('0' + v % 10);
  return at + 2;
}

char* WriteFraction(char* at, std::uint32_t nanoseconds) {
  if (nanoseconds == 0) return at;
  at[0] = '.';
  text::WriteFixedDigits<9>(at + 1, nanoseconds);
  std::size_t end = 10;
  while (at[end - 1] == '0') --end;
  return at + end;
}

char* WriteZone(char* at, int utc_offset_seconds) {
  if (utc_offset_seconds == 0) {
    *at++ = 'Z';
    return at;
  }
  *at++ = utc_offset_seconds < 0 ? '-' : '+';
  const unsigned minutes = static_cast<unsigned>(std::abs(utc_offset_seconds)) / 60;
  at = WriteTwo(at, minutes / 60);
  *at++ = ':';
  return WriteTwo(at, minutes % 60);
}

// Room for the date and time of any second: a sign, 20 digits of year and "-MM-DDThh:mm:ss".
constexpr std::size_t kMaxDateTime = 1 + text::kMaxDecimalDigits + 15;
constexpr std::size_t kMaxZone = 6;
constexpr std::size_t kMaxFraction = 10;
static_assert(kMaxDateTime + kMaxFraction + kMaxZone <= kMaxTimestampLength);

char* WriteDateTime(char* at, std::int64_t local_seconds) {
  // Rounding down keeps the second of the day within 0 to 86399 before 1970 too: -1 is day -1,
  // second 86399, printed as 23:59:59.
  const std::int64_t days = text::FloorDiv(local_seconds, 86400);
  const auto in_day = static_cast<unsigned>(local_seconds - days * 86400);
  const text::CivilDate date = text::CivilFromDays(days);

  std::int64_t y = date.year;
  if (y < 0) {
    *at++ = '-';
    y = -y;
  }
  const auto year = static_cast<std::uint64_t>(y);
  // Pads the year to four digits: 33 gets two zeros and becomes "0033".
  for (std::uint64_t pad = 1000; pad > 1 && year < pad; pad /= 10) *at++ = '0';
  at = text::WriteDecimal(at, year);
  *at++ = '-';
  at = WriteTwo(at, static_cast<unsigned>(date.month));
  *at++ = '-';
  at = WriteTwo(at, static_cast<unsigned>(date.day));
  *at++ = 'T';
  at = WriteTwo(at, in_day / 3600);
  *at++ = ':';
  at = WriteTwo(at, in_day / 60 % 60);
  *at++ = ':';
  return WriteTwo(at, in_day % 60);
}

// The date, time and zone texts of the second being formatted, looked up once per thread and
// second: an access-log line must not pay for a zone lookup of its own. Each is copied out
// as a block of fixed size, which the compiler copies inline; what follows the text
// overwrites the block's tail, and the timestamp's room holds both blocks and a fraction.
constexpr std::size_t kDateTimeBlock = 40;
constexpr std::size_t kZoneBlock = 8;
static_assert(kDateTimeBlock >= kMaxDateTime && kZoneBlock >= kMaxZone);
static_assert(kDateTimeBlock + kMaxFraction + kZoneBlock <= kMaxTimestampLength);
struct SecondCache {
  std::int64_t second = 0;
  bool valid = false;
  std::size_t date_time_size = 0;
  std::size_t zone_size = 0;
  char date_time[kDateTimeBlock] = {};
  char zone[kZoneBlock] = {};
};

// Once a second: kept out of line, so that the lines within the second pay for none of it.
[[gnu::noinline]] void FillSecond(SecondCache& cache, std::int64_t unix_seconds) {
  const time_t t = static_cast<time_t>(unix_seconds);
  tm local{};
  const int offset = localtime_r(&t, &local) != nullptr ? static_cast<int>(local.tm_gmtoff) : 0;
  cache.date_time_size = static_cast<std::size_t>(
      WriteDateTime(cache.date_time, unix_seconds + offset) - cache.date_time);
  cache.zone_size = static_cast<std::size_t>(WriteZone(cache.zone, offset) - cache.zone);
  cache.second = unix_seconds;
  cache.valid = true;
}

const SecondCache& LocalSecond(std::int64_t unix_seconds) {
  thread_local SecondCache cache;
  if (!cache.valid || cache.second != unix_seconds) FillSecond(cache, unix_seconds);
  return cache;
}

}  // namespace

void AppendTimestamp(std::string& out, std::int64_t unix_seconds, std::uint32_t nanoseconds,
                     int utc_offset_seconds) {
  char text[kMaxDateTime + kMaxFraction + kMaxZone];
  char* at = WriteDateTime(text, unix_seconds + utc_offset_seconds);
  at = WriteFraction(at, nanoseconds);
  at = WriteZone(at, utc_offset_seconds);
  out.append(text, static_cast<std::size_t>(at - text));
}

char* WriteTimestamp(char* at, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  const std::int64_t count = ns.count();
  // Moments after 1970, nearly all, divide without the rounding toward minus infinity.
  const std::int64_t seconds =
      count >= 0 ? count / 1'000'000'000 : text::FloorDiv(count, 1'000'000'000);
  const auto fraction = static_cast<std::uint32_t>(count - seconds * 1'000'000'000);
  const SecondCache& local = LocalSecond(seconds);
  std::memcpy(at, local.date_time, kDateTimeBlock);
  at = WriteFraction(at + local.date_time_size, fraction);
  std::memcpy(at, local.zone, kZoneBlock);
  return at + local.zone_size;
}

void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t) {
  char text[kMaxTimestampLength];
  out.append(text, static_cast<std::size_t>(WriteTimestamp(text, t) - text));
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  std::string out;
  // A four-digit year with full fraction and numeric offset takes 19 + 10 + 6 = 35 bytes, so one
  // reservation suffices.
  out.reserve(40);
  AppendTimestamp(out, t);
  return out;
}

}  // namespace vellum::applog
