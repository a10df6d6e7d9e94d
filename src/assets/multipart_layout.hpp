#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "assets/byte_ranges.hpp"

namespace vellum::assets {

/// Number of hexadecimal digits in a multipart boundary.
inline constexpr std::size_t kBoundaryLength = 60;

/// A fresh boundary: 30 bytes from the kernel's cryptographic source as 60 lower-case
/// hexadecimal digits.
std::string MakeBoundary();

/// The framing that goes before the bytes of part `index` of a multipart/byteranges body:
/// the delimiter line, Content-Range, Content-Type and the empty line.
std::string PartHeader(std::string_view boundary, std::size_t index, const ByteRange& range,
                       std::int64_t size, std::string_view type);

/// The framing after the last part: the closing delimiter.
std::string MultipartTrailer(std::string_view boundary);

/// The lengths of PartHeader and MultipartTrailer, counted from the same layout without
/// building the text; any boundary of the real one's length gives the same count.
std::int64_t PartHeaderLength(std::string_view boundary, std::size_t index, const ByteRange& range,
                              std::int64_t size, std::string_view type);
std::int64_t MultipartTrailerLength(std::string_view boundary);

/// The exact length of the multipart body for `ranges` (a sequence of ByteRange, such as a
/// RangeReader), framing included.
template <class Ranges>
std::int64_t MultipartLength(std::size_t boundary_length, const Ranges& ranges, std::int64_t size,
                             std::string_view type) {
  const std::string boundary(boundary_length, 'x');
  std::int64_t length = MultipartTrailerLength(boundary);
  std::size_t index = 0;
  for (const ByteRange& range : ranges) {
    length += PartHeaderLength(boundary, index++, range, size, type) + range.length;
  }
  return length;
}

}  // namespace vellum::assets
