/*
 * Feeds method and path pairs to a route table and checks what the lookup answers: the kind of
 * match, the pattern, the text caught by the wildcard and the value for an Allow header. A fixture
 * holds one set of GET routes, while the standalone tests fill tables of their own to check
 * precedence, byte comparison and method lists. The handlers are coroutines that no test calls, so
 * a route is judged only by the match it returns.
 */
#include "server/route_table.hpp"

#include <gtest/gtest.h>

namespace vellum::server {
namespace {

using Kind = RouteTable::Kind;

// Three functions with the same body, so that a test can tell the routes apart by the address of
// the function stored in each handler.
asio::awaitable<Error> Images(RequestContext&) { co_return Error(); }
asio::awaitable<Error> Css(RequestContext&) { co_return Error(); }
asio::awaitable<Error> Index(RequestContext&) { co_return Error(); }

// The routes of the program, in the order start-up adds them.
class RouteTableTest : public ::testing::Test {
 protected:
  // The handlers are declared after the table, yet they are already set here, because all member
  // initializers run before the constructor's body.
  RouteTableTest() {
    table.Add("GET", "/images*", images);
    table.Add("GET", "/css*", css);
    table.Add("GET", "/", index);
  }
  RouteTable table;
  RouteHandler images = Images;
  RouteHandler css = Css;
  RouteHandler index = Index;
};

TEST_F(RouteTableTest, RoutesByPathThenMethod) {
  struct Case {
    std::string_view method, path;
    Kind kind;
    std::string_view pattern;
    // Tells an empty wildcard from none: "/images" matches "/images*" with an empty rest and is
    // captured, while "/" has no wildcard to capture.
    bool captured;
    std::string_view wildcard;
    std::string_view allow;
  };
  // A trailing star matches any rest, with no regard to slashes, so "/imagesX" leaves "X". The
  // path is settled first: DELETE on an unknown path is unrouted, not a wrong method. GET does not
  // stand in for HEAD, and a match of another kind than kRoute names its pattern but captures
  // nothing.
  const Case cases[] = {
      {"GET", "/", Kind::kRoute, "/", false, "", ""},
      {"GET", "/images", Kind::kRoute, "/images*", true, "", ""},
      {"GET", "/images/", Kind::kRoute, "/images*", true, "/", ""},
      {"GET", "/images/a/b", Kind::kRoute, "/images*", true, "/a/b", ""},
      {"GET", "/imagesX", Kind::kRoute, "/images*", true, "X", ""},
      {"GET", "/css", Kind::kRoute, "/css*", true, "", ""},
      {"GET", "/css/site.css", Kind::kRoute, "/css*", true, "/site.css", ""},
      {"GET", "/image", Kind::kUnrouted, "", false, "", ""},
      {"GET", "/IMAGES/a.png", Kind::kUnrouted, "", false, "", ""},
      {"GET", "//images/a.png", Kind::kUnrouted, "", false, "", ""},
      {"GET", "/index.html", Kind::kUnrouted, "", false, "", ""},
      {"GET", "/c", Kind::kUnrouted, "", false, "", ""},
      {"GET", "", Kind::kUnrouted, "", false, "", ""},
      {"DELETE", "/nothing", Kind::kUnrouted, "", false, "", ""},
      {"OPTIONS", "/nothing", Kind::kUnrouted, "", false, "", ""},
      {"POST", "/", Kind::kWrongMethod, "/", false, "", "OPTIONS, GET"},
      {"HEAD", "/", Kind::kWrongMethod, "/", false, "", "OPTIONS, GET"},
      {"get", "/", Kind::kWrongMethod, "/", false, "", "OPTIONS, GET"},
      {"HEAD", "/images/a.png", Kind::kWrongMethod, "/images*", false, "", "OPTIONS, GET"},
      {"OPTIONS", "/", Kind::kOptions, "/", false, "", "OPTIONS, GET"},
      {"OPTIONS", "/css/x", Kind::kOptions, "/css*", false, "", "OPTIONS, GET"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path));
    const RouteTable::Match m = table.Route(c.method, c.path);
    EXPECT_EQ(m.kind, c.kind);
    EXPECT_EQ(m.pattern, c.pattern);
    EXPECT_EQ(m.captured, c.captured);
    EXPECT_EQ(m.wildcard, c.wildcard);
    EXPECT_EQ(m.allow, c.allow);
    // Even an unrouted path or a wrong method must come with a handler and a chain that can be
    // called. Both pointers are asserted because the chain is dereferenced below.
    ASSERT_NE(m.handler, nullptr);
    ASSERT_NE(m.chain, nullptr);
    EXPECT_TRUE(*m.chain);
  }
}

TEST_F(RouteTableTest, PicksTheHandlerOfItsRoute) {
  // The expected handlers stand in the same order as the paths, since one index walks both arrays.
  const RouteHandler* want[] = {&images, &css, &index};
  const std::string_view paths[] = {"/images/a", "/css/a", "/"};
  for (int i = 0; i < 3; ++i) {
    const RouteTable::Match m = table.Route("GET", paths[i]);
    // The table keeps its own copy; compare by the target function.
    EXPECT_EQ(m.handler->target<asio::awaitable<Error> (*)(RequestContext&)>()[0],
              want[i]->target<asio::awaitable<Error> (*)(RequestContext&)>()[0]);
  }
}

// The order of adding goes from short to long, yet "/abx" must take "/ab*" and not the earlier
// "/a*". "/abcd" runs past the exact "/abc", so it falls back to the longest prefix that fits,
// "/ab*".
TEST(RouteTable, LongestPrefixAndWholePathWin) {
  RouteTable table;
  table.Add("GET", "/a*", Index);
  table.Add("GET", "/ab*", Index);
  table.Add("GET", "/abc", Index);
  EXPECT_EQ(table.Route("GET", "/abx").pattern, "/ab*");
  EXPECT_EQ(table.Route("GET", "/ax").pattern, "/a*");
  EXPECT_EQ(table.Route("GET", "/abc").pattern, "/abc");
  EXPECT_EQ(table.Route("GET", "/abcd").pattern, "/ab*");
}

TEST(RouteTable, ComparesPatternsAndMethodsByteForByteAtEveryLength) {
  // Prefixes "/a", "/aa", ... and exact paths "/b", "/bb", ...: a path that differs from one
  // in any single byte must not match it, whatever the length.
  constexpr std::size_t kLongest = 20;
  RouteTable table;
  for (std::size_t n = 1; n <= kLongest; ++n) {
    // For n = 3 this adds "/aaa*" under GET and "/bbb" under the method "MMM", so paths and
    // methods both grow through all lengths.
    table.Add("GET", "/" + std::string(n, 'a') + "*", Index);
    table.Add(std::string(n, 'M'), "/" + std::string(n, 'b'), Index);
  }
  for (std::size_t n = 1; n <= kLongest; ++n) {
    const std::string path = "/" + std::string(n, 'a');
    EXPECT_EQ(table.Route("GET", path).pattern, path + "*");
    // Starts at 1 to leave the slash alone. With n = 5 and at = 3 the path is "/aaxaa", and the
    // longest prefix still matching is "/aa*", which has at - 1 letters.
    for (std::size_t at = 1; at < path.size(); ++at) {
      std::string changed = path;
      changed[at] = 'x';
      // The longest prefix left is the one that ends before the changed byte.
      const RouteTable::Match m = table.Route("GET", changed);
      // A change in the first letter leaves not even "/a*" to match.
      if (at == 1) {
        EXPECT_EQ(m.kind, Kind::kUnrouted) << changed;
      } else {
        EXPECT_EQ(m.pattern, "/" + std::string(at - 1, 'a') + "*") << changed;
      }
    }
    const std::string exact = "/" + std::string(n, 'b');
    const std::string method(n, 'M');
    EXPECT_EQ(table.Route(method, exact).kind, Kind::kRoute) << exact;
    // One index changes both strings, with at + 1 skipping the slash of the path. A changed method
    // still finds the path, hence a wrong method; a changed path finds nothing.
    for (std::size_t at = 0; at < n; ++at) {
      std::string other = method;
      other[at] = 'm';
      EXPECT_EQ(table.Route(other, exact).kind, Kind::kWrongMethod) << other;
      std::string changed = exact;
      changed[at + 1] = 'x';
      EXPECT_EQ(table.Route(method, changed).kind, Kind::kUnrouted) << changed;
    }
  }
}

TEST(AllowValue, OptionsFirstThenFixedOrder) {
  struct Case {
    std::vector<std::string> methods;
    std::string_view want;
  };
  // OPTIONS appears once even when it is also in the list. REPORT comes after the fixed order, and
  // names that are not known methods, such as "BREW" or the lower-case "get", are left out.
  const Case cases[] = {
      {{"GET"}, "OPTIONS, GET"},
      {{}, "OPTIONS"},
      {{"OPTIONS", "GET"}, "OPTIONS, GET"},
      {{"REPORT", "PUT", "GET", "CONNECT", "HEAD", "DELETE", "TRACE", "PROPFIND", "POST", "PATCH"},
       "OPTIONS, CONNECT, DELETE, GET, HEAD, PATCH, POST, PROPFIND, PUT, TRACE, REPORT"},
      {{"POST", "BREW", "get"}, "OPTIONS, POST"},
  };
  for (const Case& c : cases) EXPECT_EQ(AllowValue(c.methods), c.want);
}

TEST(RouteTable, AllowListsEveryMethodOfThePattern) {
  RouteTable table;
  // Added as POST, then GET, but listed as GET, POST: the order of adding does not show.
  table.Add("POST", "/", Index);
  table.Add("GET", "/", Index);
  EXPECT_EQ(table.Route("PUT", "/").allow, "OPTIONS, GET, POST");
  EXPECT_EQ(table.Route("POST", "/").kind, Kind::kRoute);
}

}  // namespace
}  // namespace vellum::server
