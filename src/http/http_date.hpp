#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace vellum::http {

/// Formats a moment as an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHttpDate(std::time_t t);

/// The current time as an IMF-fixdate, formatted at most once per second on each thread.
/// The view stays valid until the next call on the same thread.
std::string_view CurrentHttpDate();

}  // namespace vellum::http
