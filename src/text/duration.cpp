#include "text/duration.hpp"

#include <cstring>

#include "text/decimal.hpp"

namespace vellum::text {
namespace {

char* Put(char* at, const char* text, std::size_t n) {
  std::memcpy(at, text, n);
  return at + n;
}

// `v` in units of 10^-kPlaces, with the fraction's trailing zeros (and a bare point) dropped.
template <std::size_t kPlaces>
char* WriteScaled(char* at, std::uint64_t v) {
  constexpr std::uint64_t kScale = kPowersOfTen[kPlaces];
  at = WriteDecimal(at, v / kScale);
  const auto fraction = static_cast<std::uint32_t>(v % kScale);
  if (fraction == 0) return at;
  *at = '.';
  char* end = WriteFixedDigits<kPlaces>(at + 1, fraction);
  // A fraction that is not zero has a digit other than '0', so this stops short of the point.
  while (end[-1] == '0') --end;
  return end;
}

}  // namespace

char* WriteDuration(char* at, std::int64_t nanoseconds) {
  std::uint64_t n = static_cast<std::uint64_t>(nanoseconds);
  if (nanoseconds < 0) {
    *at++ = '-';
    n = ~n + 1;  // also right for the most negative value
  }
  constexpr std::uint64_t kMicro = 1'000, kMilli = 1'000'000, kSecond = 1'000'000'000;
  constexpr std::uint64_t kMinute = 60 * kSecond, kHour = 60 * kMinute;
  if (n == 0) return Put(at, "0s", 2);
  if (n < kMicro) return Put(WriteDecimal(at, n), "ns", 2);
  if (n < kMilli) return Put(WriteScaled<3>(at, n), "\u00b5s", 3);
  if (n < kSecond) return Put(WriteScaled<6>(at, n), "ms", 2);
  if (n >= kHour) {
    at = WriteDecimal(at, n / kHour);
    *at++ = 'h';
  }
  if (n >= kMinute) {
    at = WriteDecimal(at, n / kMinute % 60);
    *at++ = 'm';
  }
  at = WriteScaled<9>(at, n % kMinute);
  *at++ = 's';
  return at;
}

void AppendDuration(std::string& out, std::int64_t nanoseconds) {
  char text[kMaxDurationLength];
  out.append(text, static_cast<std::size_t>(WriteDuration(text, nanoseconds) - text));
}

std::string FormatDuration(std::int64_t nanoseconds) {
  std::string out;
  AppendDuration(out, nanoseconds);
  return out;
}

}  // namespace vellum::text
