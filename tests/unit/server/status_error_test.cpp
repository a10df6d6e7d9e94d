/*
 * Checks the errors that carry an HTTP status, from their log text to the JSON bodies made for a
 * client, and then the two helpers for JSON objects and query strings. The error tests go through
 * the general Error type and reach the status error with As. Most tests are tables of input and
 * exact expected bytes, so a change in spacing or a final newline fails them.
 */
#include "server/status_error.hpp"

#include <thread>

#include <gtest/gtest.h>

#include "server/json_body.hpp"
#include "server/query_params.hpp"

namespace vellum::server {
namespace {

TEST(StatusError, Texts) {
  struct Case {
    Error error;
    std::string_view want;
  };
  // An empty message is replaced by the standard text of the code, as 503 shows. An internal error
  // is appended with its whole text, so a nested status error brings its own code and message
  // along.
  const Case cases[] = {
      {NotFoundError(), "code=404, message=Not Found"},
      {MethodNotAllowedError(), "code=405, message=Method Not Allowed"},
      {InternalServerError(), "code=500, message=Internal Server Error"},
      {StatusError::Make(418, "short and stout"), "code=418, message=short and stout"},
      {StatusError::Make(503, "", Error::Message("disk gone")),
       "code=503, message=Service Unavailable, internal=disk gone"},
      {StatusError::Make(500, "outer", NotFoundError()),
       "code=500, message=outer, internal=code=404, message=Not Found"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.Text(), c.want);
}

TEST(StatusError, SharedErrorsAreMadeOnce) {
  const ErrorValue* here = NotFoundError().value().get();
  const ErrorValue* there = nullptr;
  // The temporary thread is joined within this statement, so the pointer is written before it is
  // compared. Equal addresses show that both threads got one shared object.
  std::thread([&] { there = NotFoundError().value().get(); }).join();
  EXPECT_EQ(here, there);
  EXPECT_EQ(NotFoundError().As<StatusError>()->code, 404);
  // A plain error that wraps a status error is no status error.
  EXPECT_EQ(Error::Wrap("x: ", NotFoundError()).As<StatusError>(), nullptr);
}

TEST(StatusError, Bodies) {
  struct Case {
    Error error;
    std::string_view compact, pretty;
  };
  const Case cases[] = {
      {NotFoundError(), "{\"message\":\"Not Found\"}\n", "{\n  \"message\": \"Not Found\"\n}\n"},
      {MethodNotAllowedError(), "{\"message\":\"Method Not Allowed\"}\n",
       "{\n  \"message\": \"Method Not Allowed\"\n}\n"},
      {InternalServerError(), "{\"message\":\"Internal Server Error\"}\n",
       "{\n  \"message\": \"Internal Server Error\"\n}\n"},
      {StatusError::Make(400, "<a href=\"x\">&</a>"),
       "{\"message\":\"\\u003ca href=\\\"x\\\"\\u003e\\u0026\\u003c/a\\u003e\"}\n", ""},
  };
  for (const Case& c : cases) {
    const auto* s = c.error.As<StatusError>();
    EXPECT_EQ(s->compact_body(), c.compact);
    if (!c.pretty.empty()) {
      EXPECT_EQ(s->pretty_body(), c.pretty);
    }
  }
  // The sizes include the final newline: 23 bytes of object and one more make 24.
  EXPECT_EQ(NotFoundError().As<StatusError>()->compact_body().size(), 24u);
  EXPECT_EQ(NotFoundError().As<StatusError>()->pretty_body().size(), 29u);
  EXPECT_EQ(MethodNotAllowedError().As<StatusError>()->pretty_body().size(), 38u);
  EXPECT_EQ(InternalServerError().As<StatusError>()->pretty_body().size(), 41u);
}

TEST(JsonBody, ObjectsInOrder) {
  // An object without members has no line breaks inside even in the pretty form.
  EXPECT_EQ(EncodeJsonObject({}, false), "{}\n");
  EXPECT_EQ(EncodeJsonObject({}, true), "{}\n");
  // The members keep the order given, "b" before "a"; they are not sorted.
  EXPECT_EQ(EncodeJsonObject({{"b", "1"}, {"a", "\n"}}, false), "{\"b\":\"1\",\"a\":\"\\n\"}\n");
  EXPECT_EQ(EncodeJsonObject({{"b", "1"}, {"a", "2"}}, true),
            "{\n  \"b\": \"1\",\n  \"a\": \"2\"\n}\n");
}

TEST(QueryParams, ParsesAndDecodes) {
  struct Case {
    std::string_view raw;
    std::vector<std::pair<std::string, std::string>> want;
  };
  // Only the first "=" splits a pair, so "a=1=2" has the value "1=2". Empty pieces between "&"
  // signs vanish, and a pair with a broken escape is dropped whole while its neighbours stay.
  const Case cases[] = {
      {"", {}},
      {"pretty", {{"pretty", ""}}},
      {"pretty=0", {{"pretty", "0"}}},
      {"a=1&pretty", {{"a", "1"}, {"pretty", ""}}},
      {"%70retty", {{"pretty", ""}}},
      {"a+b=c%20d&&x=", {{"a b", "c d"}, {"x", ""}}},
      {"bad=%zz&ok=1&cut=%2", {{"ok", "1"}}},
      {"a=1=2", {{"a", "1=2"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(QueryParams::Parse(c.raw).pairs(), c.want) << c.raw;

  // Names are compared with case, and the first of repeated names wins. Get answers an absent name
  // with an empty string, so only Has can tell it from an empty value.
  const QueryParams q = QueryParams::Parse("Pretty&x=1&x=2");
  EXPECT_FALSE(q.Has("pretty"));
  EXPECT_TRUE(q.Has("Pretty"));
  EXPECT_EQ(q.Get("x"), "1");
  EXPECT_EQ(q.Get("y"), "");
}

}  // namespace
}  // namespace vellum::server
