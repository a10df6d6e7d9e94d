/*
 * Checks the pieces of a multipart range reply: the random boundary, the header before each part
 * and the closing line. The length computed in advance must equal the sum of those pieces and the
 * range bytes.
 */
#include "assets/multipart_layout.hpp"

#include <gtest/gtest.h>

namespace vellum::assets {
namespace {

TEST(MakeBoundary, SixtyLowerHexDigitsFreshEachTime) {
  const std::string a = MakeBoundary();
  const std::string b = MakeBoundary();
  ASSERT_EQ(a.size(), 60u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos) << a;
  EXPECT_NE(a, b);
}

TEST(MultipartLayout, PartsAndTrailer) {
  const std::string b(60, 'b');
  EXPECT_EQ(PartHeader(b, 0, {0, 5}, 10, "text/plain"),
            "--" + b + "\r\nContent-Range: bytes 0-4/10\r\nContent-Type: text/plain\r\n\r\n");
  // Each part after the first begins with the line break that ends the previous part's data.
  EXPECT_EQ(PartHeader(b, 1, {5, 5}, 10, "text/plain"),
            "\r\n--" + b + "\r\nContent-Range: bytes 5-9/10\r\nContent-Type: text/plain\r\n\r\n");
  EXPECT_EQ(MultipartTrailer(b), "\r\n--" + b + "--\r\n");
}

TEST(MultipartLength, EqualsTheBytesLaidOut) {
  // The last set mixes one-digit and nine-digit positions, so a length that assumed a fixed number
  // width would be wrong.
  const std::vector<ByteRange> kSets[] = {
      {{0, 5}, {5, 5}},
      {{0, 1}, {9, 1}, {0, 10}},
      {{999999999, 1}, {0, 1000000000}},
  };
  const std::int64_t kSizes[] = {10, 10, 1000000000};
  for (std::size_t s = 0; s < std::size(kSets); ++s) {
    const std::string b = MakeBoundary();
    // The trailer occurs once, so the sum starts with it.
    std::int64_t laid = static_cast<std::int64_t>(MultipartTrailer(b).size());
    for (std::size_t i = 0; i < kSets[s].size(); ++i) {
      laid +=
          static_cast<std::int64_t>(PartHeader(b, i, kSets[s][i], kSizes[s], "image/png").size());
      laid += kSets[s][i].length;
    }
    EXPECT_EQ(MultipartLength(b.size(), kSets[s], kSizes[s], "image/png"), laid) << s;
  }
}

}  // namespace
}  // namespace vellum::assets
