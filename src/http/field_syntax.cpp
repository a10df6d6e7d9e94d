/*
 * Parses Content-Length digits and searches comma lists in place; the request parser reinterprets
 * only the strict parser's overflow failures.
 */
#include "http/field_syntax.hpp"

#include "http/request.hpp"

namespace vellum::http {

bool ParseContentLength(std::string_view digits, std::uint64_t& out) {
  if (digits.empty()) return false;
  std::uint64_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    // Tested before multiplying, so n stays near 2^62 and cannot wrap.
    if (n > (UINT64_C(1) << 62) / 10) return false;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  out = n;
  return true;
}

bool ParseRequestContentLength(std::string_view digits, std::uint64_t& out) {
  if (ParseContentLength(digits, out)) return true;
  if (digits.empty()) return false;
  // Only a number that was too large passes this scan; a bad byte still fails.
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  out = UINT64_MAX;
  return true;
}

bool HasListToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    std::size_t comma = value.find(',');
    // When no comma is left, substr with npos takes the last element whole.
    if (EqualsIgnoreCase(TrimOws(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace vellum::http
