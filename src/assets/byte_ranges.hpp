#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::assets {

/// One satisfiable range of a file: `length` bytes from `start`; `length` is at least 1.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

enum class RangeStatus {
  None,       // no usable range: serve the whole file
  Ranges,     // `ranges` holds at least one range
  Malformed,  // 416 "invalid range"
  NoOverlap,  // 416 with "bytes */size", unless the file is empty
};

struct RangeResult {
  RangeStatus status = RangeStatus::None;
  std::vector<ByteRange> ranges;  // in the order of the header, repeats included
};

/// Parses a Range header value ("bytes=0-4,-3") against a file of `size` bytes. Pieces that
/// start at or beyond the end (or ask for a suffix of 0 bytes) are dropped; when nothing else
/// is left the result is NoOverlap.
RangeResult ParseRanges(std::string_view value, std::int64_t size);

/// "bytes first-last/size" for the range.
std::string ContentRangeText(const ByteRange& range, std::int64_t size);

}  // namespace vellum::assets
