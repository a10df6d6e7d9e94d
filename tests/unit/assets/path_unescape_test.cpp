/*
 * Checks percent-decoding of URL paths, with the decoded text or the exact error message expected
 * for each input. The path is decoded once, so %252e becomes %2e and not a dot, and a plus sign
 * stays a plus.
 */
#include "assets/path_unescape.hpp"

#include <gtest/gtest.h>

namespace vellum::assets {
namespace {

TEST(UnescapePath, Table) {
  struct Case {
    std::string_view in;
    std::string_view want;  // the decoded text, or the error's text
    bool fails = false;
  };
  // An error quotes at most three bytes from the percent sign on: 100%.png reports "%.p". Quotes,
  // control characters and invalid bytes appear escaped in the message.
  const Case kCases[] = {
      {"", ""},
      {"/logo.png", "/logo.png"},
      {"/a%2Fb.png", "/a/b.png"},
      {"/a%2fb%41%6a", "/a/bAj"},
      {"/a+b", "/a+b"},
      {"/%00", std::string_view("/\0", 2)},
      {"/%252e", "/%2e"},
      {"/%c0%ae", "/\xc0\xae"},
      {"/100%.png", "invalid URL escape \"%.p\"", true},
      {"/a%", "invalid URL escape \"%\"", true},
      {"/a%4", "invalid URL escape \"%4\"", true},
      {"/a%4g", "invalid URL escape \"%4g\"", true},
      {"%zz%41", "invalid URL escape \"%zz\"", true},
      {"/%\"\\", "invalid URL escape \"%\\\"\\\\\"", true},
      {"/%\n", "invalid URL escape \"%\\n\"", true},
      {"/%\xff", "invalid URL escape \"%\\xff\"", true},
      {"/%\xc3\xa9", "invalid URL escape \"%\xc3\xa9\"", true},
      {"/%\xc2\xa0", "invalid URL escape \"%\\u00a0\"", true},
  };
  for (const auto& c : kCases) {
    std::string out;
    const Error err = UnescapePath(c.in, out);
    // After a failure only the message is compared, not what out holds.
    if (c.fails) {
      EXPECT_EQ(err.Text(), c.want) << c.in;
    } else {
      EXPECT_TRUE(err.ok()) << c.in << ": " << err.Text();
      EXPECT_EQ(out, c.want) << c.in;
    }
  }
}

}  // namespace
}  // namespace vellum::assets
