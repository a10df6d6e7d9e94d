#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellum::text {

/// The value of one hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/// Decodes %XX escapes of `in` into `out` (and '+' as a blank when `plus_is_space`).
/// Returns npos on success, else the offset of the '%' that starts a bad escape; `out` then
/// holds what was decoded before it.
std::size_t PercentDecode(std::string_view in, bool plus_is_space, std::string& out);

}  // namespace vellum::text
