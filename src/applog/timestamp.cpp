#include "applog/timestamp.hpp"

#include <time.h>

#include <cstdlib>

#include "text/civil_date.hpp"

namespace vellum::applog {
namespace {

void AppendTwo(std::string& out, unsigned v) {
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

void AppendFraction(std::string& out, std::uint32_t nanoseconds) {
  if (nanoseconds == 0) return;
  char digits[10];
  digits[0] = '.';
  for (int i = 9; i >= 1; --i) {
    digits[i] = static_cast<char>('0' + nanoseconds % 10);
    nanoseconds /= 10;
  }
  std::size_t end = 10;
  while (digits[end - 1] == '0') --end;
  out.append(digits, end);
}

void AppendZone(std::string& out, int utc_offset_seconds) {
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

void AppendDateTime(std::string& out, std::int64_t local_seconds) {
  const std::int64_t days = text::FloorDiv(local_seconds, 86400);
  const auto in_day = static_cast<unsigned>(local_seconds - days * 86400);
  const text::CivilDate date = text::CivilFromDays(days);

  std::int64_t y = date.year;
  if (y < 0) {
    out += '-';
    y = -y;
  }
  char year[24];
  int len = 0;
  do {
    year[len++] = static_cast<char>('0' + y % 10);
    y /= 10;
  } while (y != 0);
  for (int pad = len; pad < 4; ++pad) out += '0';
  while (len > 0) out += year[--len];
  out += '-';
  AppendTwo(out, static_cast<unsigned>(date.month));
  out += '-';
  AppendTwo(out, static_cast<unsigned>(date.day));
  out += 'T';
  AppendTwo(out, in_day / 3600);
  out += ':';
  AppendTwo(out, in_day / 60 % 60);
  out += ':';
  AppendTwo(out, in_day % 60);
}

// The date, time and zone texts of the second being formatted, looked up once per thread and
// second: an access-log line must not pay for a zone lookup of its own.
struct SecondCache {
  std::int64_t second = 0;
  bool valid = false;
  std::string date_time;
  std::string zone;
};

const SecondCache& LocalSecond(std::int64_t unix_seconds) {
  thread_local SecondCache cache;
  if (!cache.valid || cache.second != unix_seconds) {
    const time_t t = static_cast<time_t>(unix_seconds);
    tm local{};
    const int offset = localtime_r(&t, &local) != nullptr ? static_cast<int>(local.tm_gmtoff) : 0;
    cache.date_time.clear();
    AppendDateTime(cache.date_time, unix_seconds + offset);
    cache.zone.clear();
    AppendZone(cache.zone, offset);
    cache.second = unix_seconds;
    cache.valid = true;
  }
  return cache;
}

}  // namespace

void AppendTimestamp(std::string& out, std::int64_t unix_seconds, std::uint32_t nanoseconds,
                     int utc_offset_seconds) {
  AppendDateTime(out, unix_seconds + utc_offset_seconds);
  AppendFraction(out, nanoseconds);
  AppendZone(out, utc_offset_seconds);
}

void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
  const std::int64_t count = ns.count();
  const std::int64_t seconds = text::FloorDiv(count, 1'000'000'000);
  const auto fraction = static_cast<std::uint32_t>(count - seconds * 1'000'000'000);
  const SecondCache& local = LocalSecond(seconds);
  out += local.date_time;
  AppendFraction(out, fraction);
  out += local.zone;
}

std::string FormatTimestamp(std::chrono::system_clock::time_point t) {
  std::string out;
  out.reserve(40);
  AppendTimestamp(out, t);
  return out;
}

}  // namespace vellum::applog
