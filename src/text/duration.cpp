#include "text/duration.hpp"

namespace vellum::text {
namespace {

void AppendDecimal(std::string& out, std::uint64_t v) {
  char digits[20];
  int len = 0;
  do {
    digits[len++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (len > 0) out += digits[--len];
}

// `v` in units of 10^-`places`, with the fraction's trailing zeros (and a bare point) dropped.
void AppendScaled(std::string& out, std::uint64_t v, int places) {
  std::uint64_t scale = 1;
  for (int i = 0; i < places; ++i) scale *= 10;
  AppendDecimal(out, v / scale);
  std::uint64_t fraction = v % scale;
  if (fraction == 0) return;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --places;
  }
  char digits[20];
  for (int i = places - 1; i >= 0; --i) {
    digits[i] = static_cast<char>('0' + fraction % 10);
    fraction /= 10;
  }
  out += '.';
  out.append(digits, static_cast<std::size_t>(places));
}

}  // namespace

void AppendDuration(std::string& out, std::int64_t nanoseconds) {
  std::uint64_t n = static_cast<std::uint64_t>(nanoseconds);
  if (nanoseconds < 0) {
    out += '-';
    n = ~n + 1;  // also right for the most negative value
  }
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (n == 0) {
    out += "0s";
  } else if (n < kMicro) {
    AppendDecimal(out, n);
    out += "ns";
  } else if (n < kMilli) {
    AppendScaled(out, n, 3);
    out += "\u00b5s";
  } else if (n < kSecond) {
    AppendScaled(out, n, 6);
    out += "ms";
  } else {
    if (n >= kHour) {
      AppendDecimal(out, n / kHour);
      out += 'h';
    }
    if (n >= kMinute) {
      AppendDecimal(out, n / kMinute % 60);
      out += 'm';
    }
    AppendScaled(out, n % kMinute, 9);
    out += 's';
  }
}

std::string FormatDuration(std::int64_t nanoseconds) {
  std::string out;
  AppendDuration(out, nanoseconds);
  return out;
}

}  // namespace vellum::text
