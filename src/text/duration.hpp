#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vellum::text {

/// A span of `nanoseconds` as a short text: 0s, 850ns, 1.5µs, 1.234567ms, 1.5s, 1m30s,
/// 2h3m4.005s. Trailing zeros of the fraction are dropped, with the point when none remain;
/// a negative span gets a leading "-".
std::string FormatDuration(std::int64_t nanoseconds);

/// FormatDuration appended to `out`.
void AppendDuration(std::string& out, std::int64_t nanoseconds);

/// The most bytes of a duration's text ("-2562047h47m16.854775808s" and a margin).
inline constexpr std::size_t kMaxDurationLength = 32;

/// FormatDuration written at `at`, which has room for kMaxDurationLength bytes; returns the end.
char* WriteDuration(char* at, std::int64_t nanoseconds);

}  // namespace vellum::text
