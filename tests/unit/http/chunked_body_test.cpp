/*
 * Checks that ChunkedBodySkipper finds the exact end of a chunked body however the bytes are cut
 * into reads. FeedSplit hands the skipper a body and some bytes that follow it in two reads, and
 * the tests repeat this for every split point with a fresh skipper. A good body must end in done()
 * with precisely its own length used; a bad one must end in failed().
 */
#include "http/chunked_body.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

// Feeds `body`, and the "NEXT" after it that must not be consumed, in two reads split at
// `split`; returns the bytes the skipper took. Until it stops, it takes each read whole.
std::size_t FeedSplit(ChunkedBodySkipper& skipper, const std::string& body, std::size_t split) {
  const std::string input = body + "NEXT";
  std::size_t used = skipper.Feed(std::string_view(input).substr(0, split));
  // Once the skipper is done or has failed, the second read is withheld, so nothing is fed to it
  // after it stops.
  if (!skipper.done() && !skipper.failed()) {
    EXPECT_EQ(used, split) << body;
    used += skipper.Feed(std::string_view(input).substr(split));
  }
  return used;
}

TEST(ChunkedBodySkipper, AtEverySplit) {
  struct Case {
    std::string body;  // followed by "NEXT", which must not be consumed
    bool done;
    std::uint64_t data_bytes;
  };
  // Sizes are hex and only chunk data is counted: "A" is 10 bytes, and with the chunk of 1 that
  // gives 11; extensions and trailers add nothing. In "3\r\nabcd" the d stands where the CRLF must
  // be.
  const Case cases[] = {
      {"0\r\n\r\n", true, 0},
      {"5\r\nhello\r\n0\r\n\r\n", true, 5},
      {"A;name=value\r\n0123456789\r\n1\r\nx\r\n0\r\n\r\n", true, 11},
      {"3\r\nabc\r\n0\r\nTrailer: t\r\nOther: u\r\n\r\n", true, 3},
      {"g\r\n", false, 0},
      {"3\r\nabcd\r\n", false, 3},
      {"\r\n", false, 0},
  };
  for (const Case& c : cases) {
    // Both ends are included: split 0 starts with an empty read, and the last split delivers the
    // body exactly, so done() must be reached without seeing a byte beyond it.
    for (std::size_t split = 0; split <= c.body.size(); ++split) {
      ChunkedBodySkipper skipper;
      const std::size_t used = FeedSplit(skipper, c.body, split);
      EXPECT_EQ(skipper.done(), c.done) << c.body << " split " << split;
      // A case that is not done must have failed; still waiting for more input counts as wrong.
      EXPECT_EQ(skipper.failed(), !c.done) << c.body << " split " << split;
      if (c.done) {
        EXPECT_EQ(used, c.body.size()) << c.body;
        EXPECT_EQ(skipper.data_bytes(), c.data_bytes) << c.body;
      }
    }
  }
}

// Each case is fed whole and at every split; a body that a peer in front could frame
// another way must fail.
TEST(ChunkedBodySkipper, StrictFraming) {
  struct Case {
    std::string_view what;
    std::string body;
    bool done;
  };
  // The data lengths match the sizes so that only the named fault can cause a refusal: 1F is 31
  // bytes, and 0x1c would be 28 if the prefix were accepted.
  const Case cases[] = {
      {"upper-case hex", "1F\r\n" + std::string(31, 'd') + "\r\n0\r\n\r\n", true},
      {"leading zeros", "005\r\nhello\r\n000\r\n\r\n", true},
      {"extension", "5;a=b;c\r\nhello\r\n0;last\r\n\r\n", true},
      {"blanks before an extension", "5 \t; a = \"b c\"\r\nhello\r\n0\t;x\r\n\r\n", true},
      {"trailer fields", "0\r\nA: 1\r\nB:\r\n\r\n", true},
      {"junk after the digits", "5x\r\nhello\r\n0\r\n\r\n", false},
      {"0x prefix", "0x1c\r\n" + std::string(28, 'd') + "\r\n0\r\n\r\n", false},
      {"blanks without an extension", "5 \r\nhello\r\n0\r\n\r\n", false},
      {"sign", "+5\r\nhello\r\n0\r\n\r\n", false},
      {"bare LF after the size", "5\nhello\r\n0\r\n\r\n", false},
      {"bare LF after the last size", "0\n\r\n", false},
      {"bare LF after an extension", "5;a\nhello\r\n0\r\n\r\n", false},
      {"bare CR in an extension", "5;a\rb\r\nhello\r\n0\r\n\r\n", false},
      {"bare LF after the data", "5\r\nhello\n0\r\n\r\n", false},
      {"more data than announced", "5\r\nhello!\r\n0\r\n\r\n", false},
      {"bare LF in a trailer", "0\r\nA: 1\n\r\n", false},
      {"bare LF ending the trailers", "0\r\nA: 1\r\n\n", false},
      {"bare LF as the final line", "0\r\n\n", false},
      {"trailer line without a name", "0\r\n: v\r\n\r\n", false},
      {"trailer line without a colon", "0\r\nGET / HTTP/1.1\r\n\r\n", false},
      {"control byte in a trailer", "0\r\nA: \x01\r\n\r\n", false},
  };
  for (const Case& c : cases) {
    for (std::size_t split = 0; split <= c.body.size(); ++split) {
      ChunkedBodySkipper skipper;
      const std::size_t used = FeedSplit(skipper, c.body, split);
      EXPECT_EQ(skipper.done(), c.done) << c.what << " split " << split;
      EXPECT_EQ(skipper.failed(), !c.done) << c.what << " split " << split;
      if (c.done) {
        EXPECT_EQ(used, c.body.size()) << c.what;
      }
    }
  }
}

TEST(ChunkedBodySkipper, RefusesEndlessLines) {
  ChunkedBodySkipper skipper;
  // A valid size and an extension of 5000 bytes without a line end: the skipper must give up
  // instead of waiting for the CRLF forever.
  skipper.Feed("1;" + std::string(5000, 'e'));
  EXPECT_TRUE(skipper.failed());
}

}  // namespace
}  // namespace vellum::http
