#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/response_writer.hpp"

namespace vellum::http {
namespace {

std::vector<std::string> Lines(const HeaderMap& map) {
  std::vector<std::string> out;
  for (const auto& [name, value] : map.fields()) out.push_back(name + ": " + value);
  return out;
}

// Cleared maps reuse their old fields' storage; nothing of an earlier reply may show through.
TEST(HeaderMap, SetAddDelAcrossClears) {
  HeaderMap map;
  map.Add("Vary", "Accept");
  map.Add("vary", "Origin");
  map.Set("Content-Type", "application/json");
  map.Add("X-Long", std::string(300, 'x'));
  EXPECT_EQ(map.fields().size(), 4u);

  map.Clear();
  EXPECT_TRUE(map.fields().empty());
  EXPECT_FALSE(map.Has("Vary"));
  EXPECT_EQ(map.Get("Content-Type"), "");

  map.Add("Allow", "GET");
  map.Add("VARY", "a");
  map.Add("Cache-Control", "no-store");
  map.Add("vary", "b");
  map.Set("Vary", "c");  // the first of the name takes the value, the others go
  map.Add("X-More", "1");
  EXPECT_EQ(Lines(map), (std::vector<std::string>{"Allow: GET", "VARY: c",
                                                  "Cache-Control: no-store", "X-More: 1"}));
  map.Del("allow");
  map.Del("Missing");
  EXPECT_EQ(Lines(map),
            (std::vector<std::string>{"VARY: c", "Cache-Control: no-store", "X-More: 1"}));
  EXPECT_GE(map.RetainedBytes(), 300u);
}

}  // namespace
}  // namespace vellum::http
