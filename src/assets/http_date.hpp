#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellum::assets {

/// A file's modification time, as the file system reports it (seconds and nanoseconds since
/// the Unix epoch, UTC).
struct ModTime {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;

  /// A time of exactly the epoch stands for "unknown": such a file gets no Last-Modified.
  bool known() const noexcept { return seconds != 0 || nanos != 0; }
  /// The time cut to whole seconds (towards the past, also before 1970).
  std::int64_t WholeSeconds() const noexcept { return seconds; }
};

/// Length of an IMF-fixdate text such as "Sun, 06 Nov 1994 08:49:37 GMT".
inline constexpr std::size_t kHttpDateLength = 29;

/// `unix_seconds` in UTC as an IMF-fixdate (RFC 9110 section 5.6.7). Years outside 0 to 9999
/// are written with as many digits as they need.
std::string FormatHttpDate(std::int64_t unix_seconds);

/// Like FormatHttpDate, but repeats the text of the previous call on this thread when the
/// seconds are the same, which is the common case of one file requested over and over.
std::string_view CachedHttpDate(std::int64_t unix_seconds);

/// The instant of an HTTP date, in seconds since the epoch, trying IMF-fixdate, then the
/// obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT"), then the asctime form
/// ("Sun Nov  6 08:49:37 1994"). Nothing when the text is none of them or names no real
/// day and time.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace vellum::assets
