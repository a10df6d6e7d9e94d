#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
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

/// The exact length of the multipart body for these ranges, framing included, computed from
/// the same layout as PartHeader and MultipartTrailer without building any of it.
std::int64_t MultipartLength(std::size_t boundary_length, std::span<const ByteRange> ranges,
                             std::int64_t size, std::string_view type);

}  // namespace vellum::assets
