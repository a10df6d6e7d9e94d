#include "applog/timestamp.hpp"

#include <time.h>

#include <cstdlib>

namespace vellum::applog {
namespace {

struct CivilDate {
  std::int64_t year;
  unsigned month;  // 1..12
  unsigned day;    // 1..31
};

// Proleptic Gregorian date of a day count from 1970-01-01 (era arithmetic, valid for
// every representable day).
CivilDate DateFromDays(std::int64_t days) {
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const auto doe = static_cast<unsigned>(days - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned day = doy - (153 * mp + 2) / 5 + 1;
  const unsigned month = mp < 10 ? mp + 3 : mp - 9;
  return {static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2), month, day};
}

void AppendTwo(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// The local offset of the second being formatted. One zone lookup per thread and second:
// an access-log line must not pay for a localtime_r call of its own.
int LocalOffset(std::int64_t unix_seconds) {
  struct Cache {
    std::int64_t second = 0;
    int offset = 0;
    bool valid = false;
  };
  thread_local Cache cache;
  if (!cache.valid || cache.second != unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    tm local{};
    cache.offset = localtime_r(&t, &local) != nullptr ? static_cast<int>(local.tm_gmtoff) : 0;
    cache.second = unix_seconds;
    cache.valid = true;
  }
  return cache.offset;
}

}  // namespace

void AppendTimestamp(std::string& out, std::int64_t unix_seconds, std::uint32_t nanoseconds,
                     int utc_offset_seconds) {
  const std::int64_t local = unix_seconds + utc_offset_seconds;
  const std::int64_t days = FloorDiv(local, 86400);
  const auto in_day = static_cast<unsigned>(local - days * 86400);
  const CivilDate date = DateFromDays(days);

  char year[24];
  std::int64_t y = date.year;
  if (y < 0) {
    out += '-';
    y = -y;
  }
  int len = 0;
  do {
    year[len++] = static_cast<char>('0' + y % 10);
    y /= 10;
  } while (y != 0);
  for (int pad = len; pad < 4; ++pad) out += '0';
  while (len > 0) out += year[--len];
  out += '-';
  AppendTwo(out, date.month);
  out += '-';
  AppendTwo(out, date.day);
  out += 'T';
  AppendTwo(out, in_day / 3600);
  out += ':';
  AppendTwo(out, in_day / 60 % 60);
  out += ':';
  AppendTwo(out, in_day % 60);

  if (nanoseconds != 0) {
    char digits[9];
    std::uint32_t n = nanoseconds;
    for (int i = 8; i >= 0; --i) {
      digits[i] = static_cast<char>('0' + n % 10);
      n /= 10;
    }
    int end = 9;
    while (digits[end - 1] == '0') --end;
    out += '.';
    out.append(digits, static_cast<std::size_t>(end));
  }

  if (utc_offset_seconds == 0) {
    out += 'Z';
    return;
  }
  out += utc_offset_seconds < 0 ? '-' : '+';
  const unsigned minutes = static_cast<unsigned>(std::abs(utc_offset_seconds)) / 60;
  AppendTwo(out, minutes / 60);
  out += ':';
  AppendTwo(out, minutes % 60);
}

void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  const std::int64_t count = ns.count();
  const std::int64_t seconds = FloorDiv(count, 1'000'000'000);
  const auto fraction = static_cast<std::uint32_t>(count - seconds * 1'000'000'000);
  AppendTimestamp(out, seconds, fraction, LocalOffset(seconds));
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  std::string out;
  out.reserve(40);
  AppendTimestamp(out, t);
  return out;
}

}  // namespace vellum::applog
