#pragma once

#include <array>
#include <string_view>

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
  for (unsigned char c : s) {
    if (!kTokenChar[c]) return false;
  }
  return true;
}

/// `v` without the spaces and tabs around it.
std::string_view TrimOws(std::string_view v);

/// Whether the comma-separated list `value` holds `token`, compared case-insensitively.
bool HasListToken(std::string_view value, std::string_view token);

}  // namespace vellum::http
