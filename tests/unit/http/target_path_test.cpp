/*
 * Checks that decoding a path, encoding it and judging it canonical agree with one another, and
 * that broken escapes are refused.
 */
#include "http/target_path.hpp"

#include <string>

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

TEST(TargetPath, RawPathOnlyWhenNotCanonical) {
  struct Case {
    std::string_view raw;
    std::string_view decoded;
    bool canonical;
  };
  const Case cases[] = {
      {"/a/b", "/a/b", true},
      {"/my%20file.png", "/my file.png", true},
      {"/$&+,:;=@~-_.", "/$&+,:;=@~-_.", true},
      {"/%E2%82%AC", "/\xe2\x82\xac", true},
      {"/%e2%82%ac", "/\xe2\x82\xac", false},  // lower-case hex digits
      {"/a%2Fb", "/a/b", false},               // an escape that needs none
      {"/%69mages", "/images", false},         // an escaped letter
      {"/a!b", "/a!b", false},                 // a byte that the canonical form escapes
      {"/\xc3\xa9", "/\xc3\xa9", false},       // raw UTF-8
      {"/100%25", "/100%", true},
      {"", "", true},
  };
  for (const Case& c : cases) {
    std::string decoded;
    // The comparisons below need a decoded path, so a failure ends the test here.
    ASSERT_TRUE(DecodePath(c.raw, decoded)) << c.raw;
    EXPECT_EQ(decoded, c.decoded) << c.raw;
    EXPECT_EQ(IsCanonicalPath(c.raw), c.canonical) << c.raw;
    // Canonical means that encoding the decoded path gives the raw one back. /a%2Fb decodes to
    // /a/b, which encodes to itself, so the escape would be lost.
    EXPECT_EQ(EncodePath(decoded) == c.raw, c.canonical) << c.raw;
  }
}

TEST(TargetPath, EscapesThatDoNotDecode) {
  // Covers escapes cut short after zero or one digit, and a wrong first or second digit.
  for (std::string_view raw : {"/%", "/%4", "/%zz", "/%4g", "/a%"}) {
    std::string decoded;
    EXPECT_FALSE(DecodePath(raw, decoded)) << raw;
  }
}

}  // namespace
}  // namespace vellum::http
