/*
 * Checks how a Range header is parsed against a file size, and how a resulting range is printed
 * for Content-Range. ParseRanges yields a status, the ranges as start and length, their count, the
 * first one, and a flag for ranges that together exceed the file. Header positions are inclusive,
 * so the tests also pin the conversion between a last position and a length.
 */
#include "assets/byte_ranges.hpp"

#include <vector>

#include <gtest/gtest.h>

namespace vellum::assets {
namespace {

// One header and the full result expected for it; want also supplies the expected count and first
// range.
struct RangeCase {
  std::string_view header;
  std::int64_t size;
  RangeStatus status;
  std::vector<ByteRange> want;
};

TEST(ParseRanges, Table) {
  // With size 10, -3 means the last three bytes and gives {7, 3}, while 8-100 is cut at the end
  // and gives {8, 2}. A range that starts at or past the end is dropped, and NoOverlap results
  // only when no other range remains. One malformed piece rejects the whole header.
  const RangeCase kCases[] = {
      {"bytes=0-0", 10, RangeStatus::Ranges, {{0, 1}}},
      {"bytes=-3", 10, RangeStatus::Ranges, {{7, 3}}},
      {"bytes=-20", 10, RangeStatus::Ranges, {{0, 10}}},
      {"bytes=5-", 10, RangeStatus::Ranges, {{5, 5}}},
      {"bytes=8-100", 10, RangeStatus::Ranges, {{8, 2}}},
      {"bytes=+1-+2", 10, RangeStatus::Ranges, {{1, 2}}},
      {"bytes=-+3", 10, RangeStatus::Ranges, {{7, 3}}},
      {"bytes= 1 - 2 ,\t3-4\r\n", 10, RangeStatus::Ranges, {{1, 2}, {3, 2}}},
      {"bytes=0-4,5-9", 10, RangeStatus::Ranges, {{0, 5}, {5, 5}}},
      {"bytes=0-9,0-0", 10, RangeStatus::Ranges, {{0, 10}, {0, 1}}},
      {"bytes=10-,0-1", 10, RangeStatus::Ranges, {{0, 2}}},
      {"bytes=0-1,-0", 10, RangeStatus::Ranges, {{0, 2}}},
      {"bytes=,,2-2,", 10, RangeStatus::Ranges, {{2, 1}}},
      {"bytes=9223372036854775806-",
       9223372036854775807,
       RangeStatus::Ranges,
       {{9223372036854775806, 1}}},
      // Nothing overlaps.
      {"bytes=10-", 10, RangeStatus::NoOverlap, {}},
      {"bytes=-0", 10, RangeStatus::NoOverlap, {}},
      {"bytes=10-20,-0", 10, RangeStatus::NoOverlap, {}},
      {"bytes=0-0", 0, RangeStatus::NoOverlap, {}},
      {"bytes=-5", 0, RangeStatus::NoOverlap, {}},
      // Only empty pieces: as if there were no Range header.
      {"bytes=", 10, RangeStatus::None, {}},
      {"bytes=,", 10, RangeStatus::None, {}},
      {"bytes= , ", 10, RangeStatus::None, {}},
      // Malformed, also when an earlier piece was fine.
      {"bytes=5-1", 10, RangeStatus::Malformed, {}},
      {"bytes=5", 10, RangeStatus::Malformed, {}},
      {"bytes=a-b", 10, RangeStatus::Malformed, {}},
      {"Bytes=0-1", 10, RangeStatus::Malformed, {}},
      {"bytes =0-1", 10, RangeStatus::Malformed, {}},
      {"0-1", 10, RangeStatus::Malformed, {}},
      {"", 10, RangeStatus::Malformed, {}},
      {"bytes=-", 10, RangeStatus::Malformed, {}},
      {"bytes=--3", 10, RangeStatus::Malformed, {}},
      {"bytes=-3-", 10, RangeStatus::Malformed, {}},
      {"bytes=1--3", 10, RangeStatus::Malformed, {}},
      {"bytes=0-1,x", 10, RangeStatus::Malformed, {}},
      {"bytes=0-1,5-1", 10, RangeStatus::Malformed, {}},
      {"bytes=1 2-3", 10, RangeStatus::Malformed, {}},
      {"bytes=0x1-2", 10, RangeStatus::Malformed, {}},
      {"bytes=+-2", 10, RangeStatus::Malformed, {}},
      {"bytes=9223372036854775808-", 10, RangeStatus::Malformed, {}},
      {"bytes=0-9223372036854775808", 10, RangeStatus::Malformed, {}},
      {"bytes=-9223372036854775808", 10, RangeStatus::Malformed, {}},
  };
  for (const auto& c : kCases) {
    const RangeResult got = ParseRanges(c.header, c.size);
    EXPECT_EQ(got.status, c.status) << c.header;
    std::vector<ByteRange> ranges;
    // Walking got.ranges tests its iteration as well, and gives a vector that compares with want
    // in order.
    for (const ByteRange& r : got.ranges) ranges.push_back(r);
    EXPECT_EQ(ranges, c.want) << c.header;
    EXPECT_EQ(got.count, c.want.size()) << c.header;
    // The first range has an expected value only when at least one range was accepted.
    if (!c.want.empty()) {
      EXPECT_EQ(got.first, c.want.front()) << c.header;
    }
  }
}

TEST(ParseRanges, LengthsAddedUpAgainstTheSize) {
  struct Case {
    std::string_view header;
    std::int64_t size;
    bool longer;
  };
  // The sum must exceed the size, not just reach it: three one-byte ranges of a 3-byte file give 3
  // and false, a fourth gives 4 and true. Overlapping bytes count each time.
  const Case kCases[] = {
      {"bytes=0-4,5-9", 10, false},
      {"bytes=0-9,0-0", 10, true},
      {"bytes=0-0,0-0,0-0", 3, false},
      {"bytes=0-0,0-0,0-0,0-0", 3, true},
      // Two halves of the largest file add up past what a 64-bit count holds.
      {"bytes=-9223372036854775807,-9223372036854775807", 9223372036854775807, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(ParseRanges(c.header, c.size).longer_than_file, c.longer) << c.header;
  }
}

// The last position is start + length - 1, so {7, 3} ends at 9.
TEST(ContentRangeText, FirstLastAndSize) {
  EXPECT_EQ(ContentRangeText({0, 1}, 10), "bytes 0-0/10");
  EXPECT_EQ(ContentRangeText({7, 3}, 10), "bytes 7-9/10");
}

}  // namespace
}  // namespace vellum::assets
