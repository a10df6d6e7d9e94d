// The parser reads lines of the common shapes by a fast path of its own, which must give
// exactly what the general reading gives; here both run over every seed of the parser's fuzz
// target (the literals of the HTTP tests' tables) and over every byte in every part of a head.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "support/exact_copy.hpp"
#include "support/parsed_head.hpp"

namespace vellum::http {
namespace {

void ExpectSameBothWays(std::string_view bytes) {
  const ExactCopy copy(bytes);
  const auto [fast, general] = DescribeParseBothWays(copy.view());
  EXPECT_EQ(fast, general) << "input: " << testing::PrintToString(std::string(bytes));
}

// Each seed, and each prefix of a seed of at most a few KiB, as a connection may hold one.
TEST(ParseRequestHeadPaths, SeedsParseAlikeBothWays) {
  std::size_t seeds = 0;
  for (const auto& entry :
       std::filesystem::directory_iterator(VELLUM_SEEDS "/http_request_parser_fuzz")) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    ++seeds;
    const std::size_t shortest = bytes.size() <= 4096 ? 0 : bytes.size();
    for (std::size_t n = shortest; n <= bytes.size(); ++n) {
      ExpectSameBothWays(std::string_view(bytes).substr(0, n));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(seeds, 100u);
}

// Every byte value in the method, the target, a field's name and a field's value, and as
// the line end's place.
TEST(ParseRequestHeadPaths, EveryByteInEveryPartParsesAlike) {
  for (int b = 0; b < 256; ++b) {
    const std::string c(1, static_cast<char>(b));
    for (const std::string& head : {
             "GE" + c + "T / HTTP/1.1\r\nHost: a\r\n\r\n",
             "GET /a" + c + "b?q" + c + " HTTP/1.1\r\nHost: a\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: a\r\nX-N" + c + "me: v\r\n\r\n",
             "GET / HTTP/1.1\r\nHost: a\r\nX: v" + c + "lue " + c + "\r\n\r\n",
             "GET / HTTP/1.1" + c + "\nHost: a\r\n" + c + "\r\n",
         }) {
      ExpectSameBothWays(head);
    }
  }
}

}  // namespace
}  // namespace vellum::http
