#include "http/chunked_body.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

TEST(ChunkedBodySkipper, AtEverySplit) {
  struct Case {
    std::string body;  // followed by "NEXT", which must not be consumed
    bool done;
    std::uint64_t data_bytes;
  };
  const Case cases[] = {
      {"0\r\n\r\n", true, 0},
      {"5\r\nhello\r\n0\r\n\r\n", true, 5},
      {"A;name=value\r\n0123456789\r\n1\nx\n0\n\n", true, 11},
      {"3\r\nabc\r\n0\r\nTrailer: t\r\nOther: u\r\n\r\n", true, 3},
      {"g\r\n", false, 0},
      {"3\r\nabcd\r\n", false, 3},
      {"\r\n", false, 0},
  };
  for (const Case& c : cases) {
    const std::string input = c.body + "NEXT";
    for (std::size_t split = 0; split <= c.body.size(); ++split) {
      ChunkedBodySkipper skipper;
      std::size_t used = skipper.Feed(std::string_view(input).substr(0, split));
      if (!skipper.done() && !skipper.failed()) {
        EXPECT_EQ(used, split);
        used += skipper.Feed(std::string_view(input).substr(split));
      }
      EXPECT_EQ(skipper.done(), c.done) << c.body << " split " << split;
      EXPECT_EQ(skipper.failed(), !c.done) << c.body << " split " << split;
      if (c.done) {
        EXPECT_EQ(used, c.body.size()) << c.body;
        EXPECT_EQ(skipper.data_bytes(), c.data_bytes) << c.body;
      }
    }
  }
}

TEST(ChunkedBodySkipper, RefusesEndlessLines) {
  ChunkedBodySkipper skipper;
  skipper.Feed("1;" + std::string(5000, 'e'));
  EXPECT_TRUE(skipper.failed());
}

}  // namespace
}  // namespace vellum::http
