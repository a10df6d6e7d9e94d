/*
 * Checks a Range header in one pass and stores only the count, the first range and a length flag,
 * not a list. The reader in the result parses the same text again through the same piece parser,
 * so both passes agree on what counts as a range. It holds a view of the header value, which must
 * therefore outlive the result.
 */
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
    // Tests for overflow before multiplying. The division rounds towards zero, which gives the
    // lowest `v` that still has room for `d`: after -922337203685477580 a digit 8 just reaches the
    // minimum, while 9 is refused.
    if (v < (kMin + d) / 10) return std::nullopt;
    v = v * 10 - d;
  }
  if (negative) return v;
  if (v == kMin) return std::nullopt;
  return -v;
}

enum class Piece { kEnd, kRange, kNoOverlap, kEmpty, kMalformed };

// Reads the piece at the front of `rest` (up to the next comma) and drops it from `rest`.
Piece ReadPiece(std::string_view& rest, std::int64_t size, ByteRange& range) {
  // A null view means that all is read, while an empty one that is not null is still a piece:
  // "0-4," gives a range, then kEmpty, then kEnd.
  if (rest.data() == nullptr) return Piece::kEnd;
  const std::size_t comma = rest.find(',');
  const std::string_view piece = Trim(rest.substr(0, comma));
  // The last piece leaves a null view behind, so that an empty last piece still counts.
  rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  if (piece.empty()) return Piece::kEmpty;
  const std::size_t dash = piece.find('-');
  if (dash == std::string_view::npos) return Piece::kMalformed;
  const std::string_view first = Trim(piece.substr(0, dash));
  const std::string_view last = Trim(piece.substr(dash + 1));
  if (first.empty()) {
    // A suffix: the last n bytes.
    if (last.empty() || last.front() == '-') return Piece::kMalformed;
    const auto n = ParseNumber(last);
    if (!n || *n < 0) return Piece::kMalformed;
    // A suffix longer than the file means the whole file: with 10 bytes, "-20" gives start 0,
    // length 10, and "-3" gives start 7, length 3. An empty file leaves nothing to take.
    const std::int64_t take = *n > size ? size : *n;
    if (take == 0) return Piece::kNoOverlap;
    range = {size - take, take};
    return Piece::kRange;
  }
  const auto start = ParseNumber(first);
  if (!start || *start < 0) return Piece::kMalformed;
  // Decided before the end is parsed, so for 10 bytes "20-5" is kNoOverlap and not kMalformed.
  if (*start >= size) return Piece::kNoOverlap;
  if (last.empty()) {
    range = {*start, size - *start};
    return Piece::kRange;
  }
  const auto end = ParseNumber(last);
  if (!end || *end < *start) return Piece::kMalformed;
  // The end is inclusive and cut to the last byte: "4-99" of 10 bytes stops at 9, which gives
  // length 6.
  const std::int64_t stop = *end >= size ? size - 1 : *end;
  range = {*start, stop - *start + 1};
  return Piece::kRange;
}

RangeResult Malformed() {
  RangeResult result;
  result.status = RangeStatus::Malformed;
  return result;
}

}  // namespace

bool RangeReader::Next(ByteRange& range) {
  for (;;) {
    switch (ReadPiece(rest_, size_, range)) {
      case Piece::kRange:
        return true;
      case Piece::kNoOverlap:
      case Piece::kEmpty:
        continue;
      case Piece::kEnd:
      case Piece::kMalformed:
        // Clearing the view makes later calls return false as well.
        rest_ = {};
        return false;
    }
  }
}

RangeResult ParseRanges(std::string_view value, std::int64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (value.substr(0, kUnit.size()) != kUnit) return Malformed();
  const std::string_view pieces = value.substr(kUnit.size());

  RangeResult result;
  bool no_overlap = false;
  std::int64_t total = 0;
  std::string_view rest = pieces;
  for (ByteRange range;;) {
    const Piece piece = ReadPiece(rest, size, range);
    if (piece == Piece::kEnd) break;
    if (piece == Piece::kMalformed) return Malformed();
    if (piece == Piece::kNoOverlap) no_overlap = true;
    if (piece != Piece::kRange) continue;
    if (result.count++ == 0) result.first = range;
    // Comparing with the remainder keeps the sum from overflowing, as `total` never passes `size`.
    // With 10 bytes, "0-6,2-6" adds 7, then finds 5 above the remaining 3 and sets the flag.
    if (range.length > size - total) {
      result.longer_than_file = true;
    } else {
      total += range.length;
    }
  }
  // One satisfiable range outweighs any dropped pieces. With only empty pieces, as in "bytes=,",
  // the status stays None.
  if (result.count > 0) {
    result.status = RangeStatus::Ranges;
    result.ranges = RangeReader(pieces, size);
  } else if (no_overlap) {
    result.status = RangeStatus::NoOverlap;
  }
  return result;
}

std::string ContentRangeText(const ByteRange& range, std::int64_t size) {
  std::string out = "bytes ";
  out += std::to_string(range.start);
  out += '-';
  // The header names the last byte itself, hence the -1: start 7, length 3 of 10 bytes reads
  // "bytes 7-9/10".
  out += std::to_string(range.start + range.length - 1);
  out += '/';
  out += std::to_string(size);
  return out;
}

}  // namespace vellum::assets
