/*
 * Checks how conditional request headers and a file's modification time decide between sending the
 * file, 304 and 412, and whether a Range header still applies. ScanEntityTagList reads the tag
 * lists, where only a star can match. EvaluatePreconditions combines the headers in a fixed order
 * and returns the outcome with the range to use, which is empty if there is none.
 */
#include "assets/preconditions.hpp"

#include <gtest/gtest.h>

namespace vellum::assets {
namespace {

TEST(ScanEntityTagList, Table) {
  struct Case {
    std::string_view list;
    TagScan want;
  };
  // Scanning runs from the left and stops at the first star or error, so a star after a bad item
  // is not reached. Tags are skipped, and whether commas separate them does not matter.
  const Case kCases[] = {
      {"", TagScan::End},
      {" \t\r\n", TagScan::End},
      {"*", TagScan::Star},
      {" , ,*", TagScan::Star},
      {"\"a\"", TagScan::End},
      {"\"a\", *", TagScan::Star},
      {"W/\"a\",\"b\" , *", TagScan::Star},
      {"\"a\"\"b\"*", TagScan::Star},  // no comma needed after a tag
      {"\"\"", TagScan::End},
      {"\"!#~\x80\xff\"", TagScan::End},
      {"word, *", TagScan::Malformed},
      {"\"a b\", *", TagScan::Malformed},
      {"\"a\\\"\", *", TagScan::Malformed},
      {"\"a", TagScan::Malformed},
      {"w/\"a\", *", TagScan::Malformed},
      {"W/a, *", TagScan::Malformed},
      {"\"\x7f\", *", TagScan::Malformed},
      {"\"a\" x *", TagScan::Malformed},
  };
  for (const auto& c : kCases) EXPECT_EQ(ScanEntityTagList(c.list), c.want) << c.list;
}

constexpr std::string_view kDate = "Sat, 01 Jan 2022 12:00:00 GMT";  // 1641038400
constexpr std::string_view kSecondBefore = "Sat, 01 Jan 2022 11:59:59 GMT";
constexpr std::string_view kSecondAfter = "Sat, 01 Jan 2022 12:00:01 GMT";
// The fraction matters: HTTP dates hold whole seconds, so the file must count as unchanged since
// 12:00:00 although it is 0.7 seconds newer.
constexpr ModTime kModified{1641038400, 700000000};  // 12:00:00.7
// Stands for an unknown time, with which the date conditions are ignored.
constexpr ModTime kEpoch{0, 0};

TEST(EvaluatePreconditions, OutcomesInOrder) {
  using O = PreconditionOutcome;
  struct Case {
    const char* note;
    ConditionalHeaders headers;
    ModTime mtime;
    O want;
    // Cases that leave this out expect no range, including those where If-Range discards the one
    // that was sent.
    std::string_view range = {};
  };
  // If-Match, when present, replaces If-Unmodified-Since, and If-None-Match replaces
  // If-Modified-Since. That is why a tag that does not match gives Proceed even with a date one
  // second after the file's, which alone would give NotModified. If-Range needs the same whole
  // second: a later date drops the range just as an earlier one does.
  const Case kCases[] = {
      {"no headers", {}, kModified, O::Proceed},
      {"If-Match *", {.if_match = "*"}, kModified, O::Proceed},
      {"If-Match tag", {.if_match = "\"x\""}, kModified, O::PreconditionFailed},
      {"If-Match tag, *", {.if_match = "\"x\", *"}, kModified, O::Proceed},
      {"If-Match word, *", {.if_match = "x, *"}, kModified, O::PreconditionFailed},
      {"If-Unmodified-Since equal", {.if_unmodified_since = kDate}, kModified, O::Proceed},
      {"If-Unmodified-Since earlier",
       {.if_unmodified_since = kSecondBefore},
       kModified,
       O::PreconditionFailed},
      {"If-Unmodified-Since garbage", {.if_unmodified_since = "yesterday"}, kModified, O::Proceed},
      {"If-Unmodified-Since unknown time",
       {.if_unmodified_since = kSecondBefore},
       kEpoch,
       O::Proceed},
      {"If-Match wins over If-Unmodified-Since",
       {.if_match = "*", .if_unmodified_since = kSecondBefore},
       kModified,
       O::Proceed},
      {"If-None-Match *", {.if_none_match = "*"}, kModified, O::NotModified},
      {"If-None-Match tag, future If-Modified-Since",
       {.if_none_match = "\"x\"", .if_modified_since = kSecondAfter},
       kModified,
       O::Proceed},
      {"If-None-Match garbage", {.if_none_match = "x"}, kModified, O::Proceed},
      {"If-Modified-Since equal", {.if_modified_since = kDate}, kModified, O::NotModified},
      {"If-Modified-Since later", {.if_modified_since = kSecondAfter}, kModified, O::NotModified},
      {"If-Modified-Since earlier", {.if_modified_since = kSecondBefore}, kModified, O::Proceed},
      {"If-Modified-Since garbage", {.if_modified_since = "x"}, kModified, O::Proceed},
      {"If-Modified-Since, epoch file",
       {.if_modified_since = "Thu, 01 Jan 1970 00:00:00 GMT"},
       kEpoch,
       O::Proceed},
      {"412 before 304",
       {.if_match = "\"x\"", .if_none_match = "*"},
       kModified,
       O::PreconditionFailed},
      {"Range alone", {.range = "bytes=0-0"}, kModified, O::Proceed, "bytes=0-0"},
      {"If-Range date equal",
       {.range = "bytes=0-0", .if_range = kDate},
       kModified,
       O::Proceed,
       "bytes=0-0"},
      {"If-Range date earlier",
       {.range = "bytes=0-0", .if_range = kSecondBefore},
       kModified,
       O::Proceed},
      {"If-Range date later",
       {.range = "bytes=0-0", .if_range = kSecondAfter},
       kModified,
       O::Proceed},
      {"If-Range tag", {.range = "bytes=0-0", .if_range = "\"x\""}, kModified, O::Proceed},
      {"If-Range weak tag", {.range = "bytes=0-0", .if_range = " W/\"x\""}, kModified, O::Proceed},
      {"If-Range garbage", {.range = "bytes=0-0", .if_range = "x"}, kModified, O::Proceed},
  };
  for (const auto& c : kCases) {
    const PreconditionResult got = EvaluatePreconditions(c.headers, c.mtime);
    EXPECT_EQ(got.outcome, c.want) << c.note;
    EXPECT_EQ(got.range, c.range) << c.note;
  }
}

}  // namespace
}  // namespace vellum::assets
