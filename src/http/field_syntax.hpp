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

/// The offset of the first byte of `s` from `from` on that `table` does not allow, or the size
/// of `s`. Four bytes a step, so that a run of allowed bytes costs one branch per step.
inline std::size_t SpanOf(const std::array<bool, 256>& table, std::string_view s,
                          std::size_t from = 0) {
  const auto at = [&](std::size_t i) {
    return static_cast<int>(table[static_cast<unsigned char>(s[i])]);
  };
  std::size_t i = from;
  while (i + 4 <= s.size() && (at(i) & at(i + 1) & at(i + 2) & at(i + 3)) != 0) i += 4;
  while (i < s.size() && at(i) != 0) ++i;
  return i;
}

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
  // The two blanks are tested directly: a search of a set per byte costs a call each.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::size_t begin = 0;
  std::size_t end = v.size();
  while (begin < end && blank(v[begin])) ++begin;
  while (end > begin && blank(v[end - 1])) --end;
  return v.substr(begin, end - begin);
}

/// Reads a Content-Length value: one or more ASCII digits and nothing else, at most about
/// 4.6e18 (2^62), so that sums of lengths cannot overflow.
bool ParseContentLength(std::string_view digits, std::uint64_t& out);

/// Reads a request's Content-Length: every string of ASCII digits is a valid length. One
/// beyond what ParseContentLength reads comes out as UINT64_MAX, more than any body that
/// vellum skips, so that the connection closes after the reply.
bool ParseRequestContentLength(std::string_view digits, std::uint64_t& out);

/// Whether the comma-separated list `value` holds `token`, compared case-insensitively.
bool HasListToken(std::string_view value, std::string_view token);

}  // namespace vellum::http
