#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "text/ascii.hpp"

namespace vellum::text {

/// Decodes %XX escapes of `in` into `out` (and '+' as a blank when `plus_is_space`).
/// Returns npos on success, else the offset of the '%' that starts a bad escape; `out` then
/// holds what was decoded before it.
std::size_t PercentDecode(std::string_view in, bool plus_is_space, std::string& out);

}  // namespace vellum::text
