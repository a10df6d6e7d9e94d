/*
 * Checks the header container that replies are built in, mainly what survives Clear(): the storage
 * is kept, the old texts are not visible. Names match without regard to case, while order and
 * spelling come from the first Add. The second test treats version() as a fingerprint for reusing
 * a head, which is taken before Clear() and compared after a refill.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "http/response_writer.hpp"

namespace vellum::http {
namespace {

// Flattens the map in stored order, so that one comparison covers order, spelling and values.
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
  // "VARY" keeps the place and the spelling of its own Add although Set wrote "Vary"; "c" replaces
  // "a", and the later "vary: b" is gone.
  EXPECT_EQ(Lines(map), (std::vector<std::string>{"Allow: GET", "VARY: c",
                                                  "Cache-Control: no-store", "X-More: 1"}));
  map.Del("allow");
  map.Del("Missing");
  EXPECT_EQ(Lines(map),
            (std::vector<std::string>{"VARY: c", "Cache-Control: no-store", "X-More: 1"}));
  // The 300-character value was cleared long ago, yet its bytes still count as held.
  EXPECT_GE(map.RetainedBytes(), 300u);
}

// The version stays only while a cleared map is refilled with the very texts it held.
TEST(HeaderMap, VersionChangesWithAnyOtherText) {
  struct Case {
    const char* note;
    void (*refill)(HeaderMap&);
    bool same;
  };
  // A prefix of the old fields keeps the version, so whoever compares versions must compare the
  // field count too. The last row ends with that same single field, but its second Add put another
  // text where Accept-Ranges had been.
  const Case cases[] = {
      {"the same fields again",
       [](HeaderMap& m) {
         m.Add("Content-Type", "image/png");
         m.Set("Accept-Ranges", "bytes");
       },
       true},
      {"fewer fields (the size tells)", [](HeaderMap& m) { m.Add("Content-Type", "image/png"); },
       true},
      {"another value", [](HeaderMap& m) { m.Add("Content-Type", "text/css"); }, false},
      {"another name's case", [](HeaderMap& m) { m.Add("content-type", "image/png"); }, false},
      {"a field more",
       [](HeaderMap& m) {
         m.Add("Content-Type", "image/png");
         m.Add("Accept-Ranges", "bytes");
         m.Add("X-More", "1");
       },
       false},
      {"a field removed",
       [](HeaderMap& m) {
         m.Add("Content-Type", "image/png");
         m.Add("Accept-Ranges", "bytes");
         m.Del("Content-Type");
       },
       false},
      {"a repeat dropped by Set",
       [](HeaderMap& m) {
         m.Add("Content-Type", "image/png");
         m.Add("Content-Type", "image/png");
         m.Set("Content-Type", "image/png");
       },
       false},
  };
  for (const Case& c : cases) {
    HeaderMap map;
    map.Add("Content-Type", "image/png");
    map.Add("Accept-Ranges", "bytes");
    const std::uint64_t before = map.version();
    map.Clear();
    c.refill(map);
    EXPECT_EQ(map.version() == before, c.same) << c.note;
  }
  // A new map never takes an old map's version.
  HeaderMap first;
  first.Add("A", "1");
  HeaderMap second;
  second.Add("A", "1");
  EXPECT_NE(first.version(), second.version());
  // Even two empty maps differ.
  EXPECT_NE(HeaderMap().version(), HeaderMap().version());
}

}  // namespace
}  // namespace vellum::http
