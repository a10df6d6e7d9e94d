#include "http/header_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/ascii.hpp"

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

// A move hands the fields over and leaves an empty map that takes new fields like a cleared
// one: by construction and by assignment, for a name it held before the move and a new one.
TEST(HeaderMap, MovedFromMapStartsEmpty) {
  const auto filled = [] {
    HeaderMap map;
    map.Set("Content-Type", "text/plain");
    map.Add("Vary", "Accept");
    map.Add("X-Long", std::string(300, 'x'));
    return map;
  };
  const std::vector<std::string> want{"Content-Type: text/plain", "Vary: Accept",
                                      "X-Long: " + std::string(300, 'x')};
  for (const bool by_assignment : {false, true}) {
    SCOPED_TRACE(by_assignment ? "assigned" : "constructed");
    HeaderMap from = filled();
    HeaderMap to;
    to.Set("Old", "gone");
    const std::uint64_t version = from.version();
    if (by_assignment) {
      to = std::move(from);
    } else {
      std::destroy_at(&to);
      std::construct_at(&to, std::move(from));
    }
    EXPECT_EQ(Lines(to), want);
    EXPECT_EQ(to.version(), version);
    EXPECT_NE(from.version(), version);  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(from.fields().empty());
    EXPECT_FALSE(from.Has("Vary"));
    from.Set("Vary", "Origin");
    from.Set("Allow", "GET");
    from.Add("vary", "Cookie");
    EXPECT_EQ(Lines(from),
              (std::vector<std::string>{"Vary: Origin", "Allow: GET", "vary: Cookie"}));
    EXPECT_EQ(from.Get("VARY"), "Origin");
    EXPECT_EQ(Lines(to), want);
  }
}

// What the map holds is counted anew whenever its storage may have changed: a longer text,
// a field more, fields removed, a copy.
TEST(HeaderMap, RetainedBytesFollowStorage) {
  HeaderMap map;
  map.Add("A", "1");
  const std::size_t small = map.RetainedBytes();
  EXPECT_LT(small, 1000u);
  map.Clear();
  map.Add("A", std::string(5000, 'x'));  // the kept slot grows
  EXPECT_GE(map.RetainedBytes(), 5000u);
  map.Clear();
  map.Add("A", "1");  // the slot keeps its storage for the next reply
  EXPECT_GE(map.RetainedBytes(), 5000u);
  map.Add("B", std::string(3000, 'y'));
  EXPECT_GE(map.RetainedBytes(), 8000u);
  map.Del("A");
  EXPECT_GE(map.RetainedBytes(), 8000u);
  const HeaderMap copy = map;  // copies only what the fields need
  EXPECT_GE(copy.RetainedBytes(), 3000u);
  EXPECT_LT(copy.RetainedBytes(), 5000u);
  EXPECT_NE(copy.version(), map.version());
  EXPECT_EQ(Lines(copy), Lines(map));
  HeaderMap moved = std::move(map);
  EXPECT_GE(moved.RetainedBytes(), 8000u);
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

// Names that look alike to a quick filter (same length and last byte, or last bytes that are
// equal once 0x20 is set) are still told apart, and a removed name is really gone.
TEST(HeaderMap, LookalikeNames) {
  struct Case {
    const char* note;
    std::vector<std::pair<std::string, std::string>> added;
    std::vector<std::string> deleted;
    std::string name;
    bool has;
    std::string value;
  };
  const Case cases[] = {
      {"same length and last byte", {{"X-Ab", "1"}}, {}, "Y-Zb", false, ""},
      {"last bytes alike only with 0x20", {{"A@", "1"}}, {}, "A`", false, ""},
      {"digits and punctuation", {{"X-1", "1"}}, {}, "X-\x11", false, ""},
      {"another case", {{"Content-Type", "a"}}, {}, "CONTENT-TYPE", true, "a"},
      {"the first of two", {{"Vary", "a"}, {"vary", "b"}}, {}, "VARY", true, "a"},
      {"the empty name", {{"", "e"}}, {}, "", true, "e"},
      {"no empty name", {{"A", "1"}}, {}, "", false, ""},
      {"deleted", {{"X-Ab", "1"}, {"Y-Zb", "2"}}, {"x-ab"}, "X-Ab", false, ""},
      {"the lookalike of a deleted one",
       {{"X-Ab", "1"}, {"Y-Zb", "2"}},
       {"X-Ab"},
       "Y-Zb",
       true,
       "2"},
  };
  for (const Case& c : cases) {
    HeaderMap map;
    map.Add("Unrelated", "u");
    map.Clear();  // the next fields go into kept slots
    for (const auto& [name, value] : c.added) map.Add(name, value);
    for (const std::string& name : c.deleted) map.Del(name);
    EXPECT_EQ(map.Has(c.name), c.has) << c.note;
    EXPECT_EQ(map.Get(c.name), c.value) << c.note;
  }
}

// A plain list that does what the map promises, the map's rules written the obvious way.
class ModelMap {
 public:
  void Set(std::string_view name, std::string_view value) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (text::EqualsIgnoreCase(fields[i].first, name)) {
        fields[i].second = value;
        for (std::size_t j = fields.size() - 1; j > i; --j) {
          if (text::EqualsIgnoreCase(fields[j].first, name)) fields.erase(fields.begin() + j);
        }
        return;
      }
    }
    Add(name, value);
  }
  void Add(std::string_view name, std::string_view value) { fields.emplace_back(name, value); }
  void Del(std::string_view name) {
    std::erase_if(fields,
                  [&](const HeaderMap::Field& f) { return text::EqualsIgnoreCase(f.first, name); });
  }
  std::string_view Get(std::string_view name) const {
    for (const auto& f : fields) {
      if (text::EqualsIgnoreCase(f.first, name)) return f.second;
    }
    return {};
  }
  bool Has(std::string_view name) const {
    return std::any_of(fields.begin(), fields.end(), [&](const HeaderMap::Field& f) {
      return text::EqualsIgnoreCase(f.first, name);
    });
  }

  std::vector<HeaderMap::Field> fields;
};

// Long random runs of every operation, across clears, against the plain list: the same fields
// in the same order, the same lookups, and never one version for two different field lists.
TEST(HeaderMap, MatchesAPlainListOnRandomRuns) {
  const std::vector<std::string> names = {"Content-Type",
                                          "content-type",
                                          "CONTENT-TYPE",
                                          "Content-Length",
                                          "Accept-Ranges",
                                          "Last-Modified",
                                          "X-Ab",
                                          "x-ab",
                                          "Y-Zb",
                                          "A@",
                                          "A`",
                                          "",
                                          "A",
                                          "a",
                                          "Vary",
                                          "VARY",
                                          "X-Content-Type-Options",
                                          "Location",
                                          "Allow"};
  const std::vector<std::string> values = {
      "", "1", "bytes", "image/png", "4096", "Sun, 06 Nov 1994 08:49:37 GMT", std::string(40, 'v')};
  std::mt19937 random(20270103);
  const auto pick = [&](const std::vector<std::string>& from) -> const std::string& {
    return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
  };
  HeaderMap map;
  ModelMap model;
  std::map<std::pair<std::uint64_t, std::size_t>, std::vector<HeaderMap::Field>> seen;
  for (int step = 0; step < 50000; ++step) {
    const std::string& name = pick(names);
    const std::string& value = pick(values);
    switch (std::uniform_int_distribution<int>(0, 9)(random)) {
      case 0:
        map.Clear();
        model.fields.clear();
        break;
      case 1:
      case 2:
        map.Del(name);
        model.Del(name);
        break;
      case 3:
      case 4:
      case 5:
        map.Add(name, value);
        model.Add(name, value);
        break;
      default:
        map.Set(name, value);
        model.Set(name, value);
        break;
    }
    const std::vector<HeaderMap::Field> now(map.fields().begin(), map.fields().end());
    ASSERT_EQ(now, model.fields) << "step " << step;
    for (const std::string& n : names) {
      ASSERT_EQ(map.Get(n), model.Get(n)) << "step " << step << ", " << n;
      ASSERT_EQ(map.Has(n), model.Has(n)) << "step " << step << ", " << n;
    }
    const auto [it, fresh] = seen.try_emplace({map.version(), now.size()}, now);
    ASSERT_EQ(it->second, now) << "one version for two field lists, step " << step;
  }
}

}  // namespace
}  // namespace vellum::http
