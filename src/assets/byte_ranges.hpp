#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>

namespace vellum::assets {

/// One satisfiable range of a file: `length` bytes from `start`; `length` is at least 1.
struct ByteRange {
  std::int64_t start = 0;
  std::int64_t length = 0;

  friend bool operator==(const ByteRange&, const ByteRange&) = default;
};

/// Reads the satisfiable ranges of a checked Range value again, one at a time and in the
/// order of the header, repeats included. Nothing is kept but the place in the header, so a
/// header of a hundred thousand ranges costs only its own bytes.
class RangeReader {
 public:
  RangeReader() = default;
  /// `pieces`: the value after "bytes=", as ParseRanges accepted it.
  RangeReader(std::string_view pieces, std::int64_t size) : rest_(pieces), size_(size) {}

  /// The next range; false after the last.
  bool Next(ByteRange& range);

  class Iterator;
  Iterator begin() const;
  std::default_sentinel_t end() const { return {}; }

 private:
  std::string_view rest_;
  std::int64_t size_ = 0;
};

class RangeReader::Iterator {
 public:
  using value_type = ByteRange;
  using difference_type = std::ptrdiff_t;
  Iterator() = default;
  explicit Iterator(RangeReader reader) : reader_(reader) { ++*this; }
  const ByteRange& operator*() const { return current_; }
  Iterator& operator++() {
    done_ = !reader_.Next(current_);
    return *this;
  }
  void operator++(int) { ++*this; }
  bool operator==(std::default_sentinel_t) const { return done_; }

 private:
  RangeReader reader_;
  ByteRange current_;
  bool done_ = true;
};

inline RangeReader::Iterator RangeReader::begin() const { return Iterator(*this); }

enum class RangeStatus {
  None,       // no usable range: serve the whole file
  Ranges,     // `ranges` reads at least one range
  Malformed,  // 416 "invalid range"
  NoOverlap,  // 416 with "bytes */size", unless the file is empty
};

struct RangeResult {
  RangeStatus status = RangeStatus::None;
  std::size_t count = 0;          // the satisfiable ranges
  bool longer_than_file = false;  // their lengths add up to more than the file's size
  ByteRange first;                // the first of them, when there is one
  RangeReader ranges;             // reads them all, in the order of the header
};

/// Checks a Range header value ("bytes=0-4,-3") against a file of `size` bytes. Pieces that
/// start at or beyond the end (or ask for a suffix of 0 bytes) are dropped; when nothing else
/// is left the result is NoOverlap.
RangeResult ParseRanges(std::string_view value, std::int64_t size);

/// "bytes first-last/size" for the range.
std::string ContentRangeText(const ByteRange& range, std::int64_t size);

}  // namespace vellum::assets
