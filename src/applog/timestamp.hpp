#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace vellum::applog {

/// The moment `t` in the process's local time zone, as vellum's logs print it:
/// 2025-03-07T09:04:05.12+01:00, 2025-03-07T08:04:05Z, 2025-03-07T08:04:05.000000001Z.
/// The fraction is the nanoseconds with trailing zeros cut, left out when zero; the zone is
/// Z for a zero offset, else the offset in hours and minutes (its seconds are dropped).
std::string FormatTimestamp(std::chrono::system_clock::time_point t);

/// FormatTimestamp appended to `out`, for callers that reuse one buffer.
void AppendTimestamp(std::string& out, std::chrono::system_clock::time_point t);

/// The most bytes of FormatTimestamp's text, for any `t` the clock can hold.
inline constexpr std::size_t kMaxTimestampLength = 64;

/// FormatTimestamp written at `at`, which has room for kMaxTimestampLength bytes (all of them
/// may be stored to); returns the end.
char* WriteTimestamp(char* at, std::chrono::system_clock::time_point t);

/// The same form for a given offset east of UTC in seconds, without consulting the zone.
void AppendTimestamp(std::string& out, std::int64_t unix_seconds, std::uint32_t nanoseconds,
                     int utc_offset_seconds);

}  // namespace vellum::applog
