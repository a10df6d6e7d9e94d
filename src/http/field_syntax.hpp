#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "text/ascii.hpp"

namespace vellum::http {

/// Bytes allowed in a token: method names and header field names.
inline constexpr std::array<bool, 256> kTokenChar = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
  for (int c = '0'; c <= '9'; ++c) t[c] = true;
  for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = true;
  return t;
}();
static_assert(kTokenChar['~'] && !kTokenChar[' '] && !kTokenChar[':'] && !kTokenChar[0]);

/// Whether `s` is a non-empty token.
inline bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  // As numbers, so that four tests combine without a branch each.
  const auto at = [&](std::size_t i) {
    return static_cast<int>(kTokenChar[static_cast<unsigned char>(s[i])]);
  };
  // Four bytes a step: every request checks its method and field names, every reply its own.
  std::size_t i = 0;
  for (; i + 4 <= s.size(); i += 4) {
    if ((at(i) & at(i + 1) & at(i + 2) & at(i + 3)) == 0) return false;
  }
  for (; i < s.size(); ++i) {
    if (at(i) == 0) return false;
  }
  return true;
}

/// Bytes allowed in a token of a media type as host type files write it: printable ASCII
/// but the separators "()<>@,;:\\\"/[]?=" (so braces are allowed, unlike in kTokenChar).
inline constexpr std::array<bool, 256> kMediaTokenChar = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
  for (unsigned char c : std::string_view("()<>@,;:\\\"/[]?=")) t[c] = false;
  return t;
}();
static_assert(kMediaTokenChar['a'] && kMediaTokenChar['+'] && kMediaTokenChar['{'] &&
              !kMediaTokenChar['/'] && !kMediaTokenChar[' ']);

/// `v` without the optional white space (blanks and tabs) around it.
constexpr std::string_view TrimOws(std::string_view v) noexcept {
  return text::TrimChars(v, " \t");
}

/// Reads a Content-Length value: one or more ASCII digits and nothing else, at most about
/// 4.6e18 (2^62), so that sums of lengths cannot overflow.
bool ParseContentLength(std::string_view digits, std::uint64_t& out);

/// Whether the comma-separated list `value` holds `token`, compared case-insensitively.
bool HasListToken(std::string_view value, std::string_view token);

}  // namespace vellum::http
