#include "assets/byte_ranges.hpp"

#include <charconv>
#include <limits>
#include <optional>

#include "text/ascii.hpp"

namespace vellum::assets {

namespace {

// Blanks, tabs and line ends around list elements.
std::string_view Trim(std::string_view s) { return text::TrimChars(s, " \t\r\n"); }

// A signed 64-bit decimal: an optional sign, then at least one digit and nothing else.
std::optional<std::int64_t> ParseNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // Accumulate towards the negative side, which holds one value more than the positive.
  std::int64_t v = 0;
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == kMin) return std::nullopt;
  return -v;
}

}  // namespace

RangeResult ParseRanges(std::string_view value, std::int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (value.substr(0, kUnit.size()) != kUnit) return {RangeStatus::Malformed, {}};
  value.remove_prefix(kUnit.size());

  RangeResult result;
  bool no_overlap = false;
  while (true) {
    const std::size_t comma = value.find(',');
    const std::string_view piece = Trim(value.substr(0, comma));
    if (!piece.empty()) {
      const std::size_t dash = piece.find('-');
      if (dash == std::string_view::npos) return {RangeStatus::Malformed, {}};
      const std::string_view first = Trim(piece.substr(0, dash));
      const std::string_view last = Trim(piece.substr(dash + 1));
      if (first.empty()) {
        // A suffix: the last n bytes.
        if (last.empty() || last.front() == '-') return {RangeStatus::Malformed, {}};
        const auto n = ParseNumber(last);
        if (!n || *n < 0) return {RangeStatus::Malformed, {}};
        const std::int64_t take = *n > size ? size : *n;
        if (take == 0) {
          no_overlap = true;
        } else {
          result.ranges.push_back({size - take, take});
        }
      } else {
        const auto start = ParseNumber(first);
        if (!start || *start < 0) return {RangeStatus::Malformed, {}};
        if (*start >= size) {
          no_overlap = true;
        } else if (last.empty()) {
          result.ranges.push_back({*start, size - *start});
        } else {
          const auto end = ParseNumber(last);
          if (!end || *end < *start) return {RangeStatus::Malformed, {}};
          const std::int64_t stop = *end >= size ? size - 1 : *end;
          result.ranges.push_back({*start, stop - *start + 1});
        }
      }
    }
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  if (!result.ranges.empty()) {
    result.status = RangeStatus::Ranges;
  } else if (no_overlap) {
    result.status = RangeStatus::NoOverlap;
  }
  return result;
}

std::string ContentRangeText(const ByteRange& range, std::int64_t size) {
  std::string out = "bytes ";
  out += std::to_string(range.start);
  out += '-';
  out += std::to_string(range.start + range.length - 1);
  out += '/';
  out += std::to_string(size);
  return out;
}

}  // namespace vellum::assets
