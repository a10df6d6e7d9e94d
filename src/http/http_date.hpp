#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellum::http {

/// Length of an IMF-fixdate text such as "Sun, 06 Nov 1994 08:49:37 GMT".
inline constexpr std::size_t kHttpDateLength = 29;

/// `unix_seconds` in UTC as an IMF-fixdate (RFC 9110 section 5.6.7). Years outside 0 to 9999
/// are written with as many digits as they need.
std::string FormatHttpDate(std::int64_t unix_seconds);

/// The current time as an IMF-fixdate, formatted at most once per second on each thread.
/// The view stays valid until the next call on the same thread.
std::string_view CurrentHttpDate();

/// Like FormatHttpDate, but repeats the text of the previous call on this thread when the
/// seconds are the same, which is the common case of one file requested over and over.
std::string_view CachedHttpDate(std::int64_t unix_seconds);

/// The instant of an HTTP date, in seconds since the epoch, trying IMF-fixdate, then the
/// obsolete RFC 850 form ("Sunday, 06-Nov-94 08:49:37 GMT"), then the asctime form
/// ("Sun Nov  6 08:49:37 1994"). Nothing when the text is none of them or names no real
/// day and time. The two-digit year of the RFC 850 form is read against the current year
/// (`now`, in seconds since the epoch): of the years with those last digits, the one no more
/// than 50 years ahead of it and less than 50 behind.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);
std::optional<std::int64_t> ParseHttpDate(std::string_view text, std::int64_t now);

}  // namespace vellum::http
