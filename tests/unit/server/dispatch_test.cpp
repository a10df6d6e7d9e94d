/*
 * Sends requests straight into Server::Dispatch without a socket and checks the reply and the
 * application log. Run builds the request, drives the coroutine to its end on a private io_context
 * and copies the result out of a MemoryWriter. The handlers and the renderer are small fakes whose
 * output shows the captured path or whose errors exercise the error responder. The log goes into a
 * pipe that LogText empties, so a test sees what was logged since its last call.
 */
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "memory_writer.hpp"
#include "server/server.hpp"
#include "server/status_error.hpp"

namespace vellum::server {
namespace {

using testing::MemoryWriter;

// The parts of a reply that the tests compare, copied so that they outlive the writer. A status of
// 0 means that none was sent.
struct Reply {
  int status = 0;
  std::string allow, content_type, body;
};

class EchoRenderer final : public PageRenderer {
 public:
  Error Render(std::string& out, std::string_view name, RequestContext& context) override {
    // The captured rest of the path is appended, so a value left over from another request would
    // show in the page. The text is set before the "broken" error, which lets a test see that a
    // failed page is not sent.
    out = "page " + std::string(name) + std::string(context.PathParam("*"));
    if (name == "broken") return Error::Message("pagetemplate: broken");
    return {};
  }
};

asio::awaitable<Error> EchoParam(RequestContext& c) {
  // The body is a temporary of this full expression, so it lives until the awaited send has
  // finished.
  co_return co_await c.SendBytes(200, "text/plain", "rest=" + std::string(c.PathParam("*")));
}

// Returns what the path after /err names, to exercise the error responder.
asio::awaitable<Error> Fail(RequestContext& c) {
  const std::string_view what = c.PathParam("*");
  if (what == "/teapot") co_return StatusError::Make(418, "<short> & stout");
  // The status of the inner error wins: this one is answered with 409 and "Conflict", not with 500
  // and "outer".
  if (what == "/inner") co_return StatusError::Make(500, "outer", StatusError::Make(409));
  // Wrapping in a plain error hides the status, so the reply is 500 although the cause is a 404.
  if (what == "/wrapped") co_return Error::Wrap("wrapped: ", NotFoundError());
  if (what == "/plain") co_return Error::Message("disk on fire");
  // The reply has already gone out when the error is returned, so the client keeps the 200 and
  // "partial", and no error body is added.
  if (what == "/late") {
    (void)co_await c.SendBytes(200, "text/plain", "partial");
    co_return Error::Message("too late");
  }
  // The first status stands: the reply is 201, and the second call leads to a warning in the log.
  if (what == "/twice") {
    c.response.WriteStatus(201);
    c.response.WriteStatus(202);
    co_return Error();
  }
  // A content type set before the failure is kept by the error reply, while the body is still the
  // usual JSON message.
  if (what == "/typed") {
    c.response.Header().Set("Content-Type", "application/problem+json");
    co_return NotFoundError();
  }
  if (what == "/render") co_return co_await c.RenderPage(200, "index");
  if (what == "/json") {
    const JsonObject object = {{"a", "<1>"}, {"b", "2"}};
    co_return co_await c.SendJson(201, object);
  }
  co_return Error();
}

asio::awaitable<Error> Index(RequestContext& c) { co_return co_await c.RenderPage(200, "index"); }
asio::awaitable<Error> Broken(RequestContext& c) { co_return co_await c.RenderPage(200, "broken"); }

class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    server.SetPageRenderer(std::make_unique<EchoRenderer>());
    server.AddRoute("GET", "/images*", EchoParam);
    server.AddRoute("GET", "/css*", EchoParam);
    server.AddRoute("GET", "/err*", Fail);
    server.AddRoute("GET", "/broken", Broken);
    server.AddRoute("GET", "/", Index);
    // The application log goes to a pipe that the tests read.
    EXPECT_EQ(pipe2(log_pipe, O_NONBLOCK | O_CLOEXEC), 0);
    // The server writes to one end and LogText reads from the other. The pipe is non-blocking, so
    // reading an empty log returns at once instead of hanging.
    server.app_log().SetOutput(log_pipe[1]);
  }
  ~DispatchTest() override {
    close(log_pipe[0]);
    close(log_pipe[1]);
  }

  // An empty raw_path leaves path to decide the route. With fail_at 0 no write fails, because the
  // writer counts from 1.
  Reply Run(std::string_view method, std::string_view path, std::string_view raw_query = "",
            std::string_view raw_path = "", int fail_at = 0) {
    http::Request request;
    request.method = method;
    request.target = path;
    request.path = path;
    request.raw_path = raw_path;
    request.raw_query = raw_query;
    MemoryWriter writer;
    writer.fail_at = fail_at;
    asio::io_context io;
    asio::co_spawn(io, server.Dispatch(request, writer), asio::detached);
    // Returns once the coroutine has finished, so the references to request and writer stay valid
    // throughout and the reply is complete when it is read below.
    io.run();
    return {writer.status, std::string(writer.sent_header.Get("Allow")),
            std::string(writer.sent_header.Get("Content-Type")), writer.body};
  }

  // Reading removes the text from the pipe, so a second call returns just what was logged in
  // between. The loop ends when read gives -1 on the empty pipe.
  std::string LogText() {
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(log_pipe[0], buf, sizeof buf)) > 0;) text.append(buf, n);
    return text;
  }

  Server server;
  int log_pipe[2] = {-1, -1};
};

constexpr std::string_view kJson = "application/json";
constexpr std::string_view kNotFound = "{\"message\":\"Not Found\"}\n";
constexpr std::string_view kNotFoundPretty = "{\n  \"message\": \"Not Found\"\n}\n";
constexpr std::string_view kNotAllowed = "{\"message\":\"Method Not Allowed\"}\n";
constexpr std::string_view kInternal = "{\"message\":\"Internal Server Error\"}\n";

TEST_F(DispatchTest, Replies) {
  struct Case {
    std::string_view method, path, query, raw_path;
    int status;
    std::string_view allow, content_type, body;
  };
  // A raw path takes precedence for routing and is not decoded: "%2F" stays in the captured rest,
  // and "/%69mages" matches no route. The "pretty" key counts by its presence, so "pretty=0" also
  // indents; its name is percent-decoded but compared with case. Methods are compared with case
  // too: "HEAD" gets no body and no content type, while "head" gets the JSON error. A path that
  // matches with the wrong method gives 405 with Allow, an unmatched one 404 without it.
  const Case cases[] = {
      {"GET", "/", "", "", 200, "", "text/html; charset=UTF-8", "page index"},
      {"GET", "/", "a=b", "", 200, "", "text/html; charset=UTF-8", "page index"},
      {"GET", "/images/a/b", "", "", 200, "", "text/plain", "rest=/a/b"},
      {"GET", "/imagesX", "", "", 200, "", "text/plain", "rest=X"},
      {"GET", "/css", "", "", 200, "", "text/plain", "rest="},
      {"GET", "/images/a/b.png", "", "/images/a%2Fb.png", 200, "", "text/plain", "rest=/a%2Fb.png"},
      {"GET", "/images/a.png", "", "/%69mages/a.png", 404, "", kJson, kNotFound},
      {"GET", "/nothing", "", "", 404, "", kJson, kNotFound},
      {"GET", "/index.html", "", "", 404, "", kJson, kNotFound},
      {"GET", "", "", "", 404, "", kJson, kNotFound},
      {"GET", "/nothing", "pretty", "", 404, "", kJson, kNotFoundPretty},
      {"GET", "/nothing", "pretty=0", "", 404, "", kJson, kNotFoundPretty},
      {"GET", "/nothing", "a=1&pretty", "", 404, "", kJson, kNotFoundPretty},
      {"GET", "/nothing", "%70retty", "", 404, "", kJson, kNotFoundPretty},
      {"GET", "/nothing", "Pretty", "", 404, "", kJson, kNotFound},
      {"HEAD", "/nothing", "", "", 404, "", "", ""},
      {"head", "/nothing", "", "", 404, "", kJson, kNotFound},
      {"DELETE", "/nothing", "", "", 404, "", kJson, kNotFound},
      {"OPTIONS", "/nothing", "", "", 404, "", kJson, kNotFound},
      {"POST", "/", "", "", 405, "OPTIONS, GET", kJson, kNotAllowed},
      {"get", "/", "", "", 405, "OPTIONS, GET", kJson, kNotAllowed},
      {"HEAD", "/", "", "", 405, "OPTIONS, GET", "", ""},
      {"HEAD", "/images/a.png", "", "", 405, "OPTIONS, GET", "", ""},
      {"OPTIONS", "/", "", "", 204, "OPTIONS, GET", "", ""},
      {"OPTIONS", "/css/a", "", "", 204, "OPTIONS, GET", "", ""},
      {"GET", "/err/teapot", "", "", 418, "", kJson,
       "{\"message\":\"\\u003cshort\\u003e \\u0026 stout\"}\n"},
      {"GET", "/err/inner", "", "", 409, "", kJson, "{\"message\":\"Conflict\"}\n"},
      {"GET", "/err/wrapped", "", "", 500, "", kJson, kInternal},
      {"GET", "/err/plain", "", "", 500, "", kJson, kInternal},
      {"GET", "/err/plain", "pretty", "", 500, "", kJson,
       "{\n  \"message\": \"Internal Server Error\"\n}\n"},
      {"GET", "/err/late", "", "", 200, "", "text/plain", "partial"},
      {"GET", "/err/twice", "", "", 201, "", "", ""},
      {"GET", "/err/typed", "", "", 404, "", "application/problem+json", kNotFound},
      {"GET", "/err/render", "", "", 200, "", "text/html; charset=UTF-8", "page index/render"},
      {"GET", "/err/json", "", "", 201, "", kJson, "{\"a\":\"\\u003c1\\u003e\",\"b\":\"2\"}\n"},
      {"GET", "/err/json", "pretty", "", 201, "", kJson,
       "{\n  \"a\": \"\\u003c1\\u003e\",\n  \"b\": \"2\"\n}\n"},
      {"GET", "/broken", "", "", 500, "", kJson, kInternal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + std::string(c.path) + "?" + std::string(c.query));
    const Reply r = Run(c.method, c.path, c.query, c.raw_path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.allow, c.allow);
    EXPECT_EQ(r.content_type, c.content_type);
    EXPECT_EQ(r.body, c.body);
  }
  // Nothing above reaches the application log at its ERROR level.
  EXPECT_EQ(LogText(), "");
}

TEST_F(DispatchTest, NoRendererIsAnInternalError) {
  // Takes away the renderer that the fixture installed, so RenderPage has nothing to call.
  server.SetPageRenderer(nullptr);
  const Reply r = Run("GET", "/");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, kInternal);
}

TEST_F(DispatchTest, NothingOfOneRequestReachesTheNext) {
  // The same thread, hence the same recycled context.
  EXPECT_EQ(Run("POST", "/").allow, "OPTIONS, GET");
  // The request before it set Allow, which must not show up here.
  const Reply unrouted = Run("DELETE", "/nothing");
  EXPECT_EQ(unrouted.allow, "");
  EXPECT_EQ(unrouted.status, 404);
  EXPECT_EQ(Run("GET", "/images/x").body, "rest=/x");
  // The renderer appends the captured path, so a leftover from the request above would give "page
  // index/x".
  EXPECT_EQ(Run("GET", "/").body, "page index");
  // The two calls differ in the query alone, so indentation carried over from the first would show
  // in the second.
  EXPECT_EQ(Run("GET", "/nothing", "pretty").body, kNotFoundPretty);
  EXPECT_EQ(Run("GET", "/nothing").body, kNotFound);
}

TEST_F(DispatchTest, FailedErrorReplyIsLoggedOnce) {
  const Reply r = Run("GET", "/nothing", "", "", /*fail_at=*/1);
  // The status is recorded before the body write fails, hence 404 with an empty body.
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  const std::string log = LogText();
  EXPECT_NE(log.find("\"level\":\"ERROR\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"message\":\"write: Broken pipe\"}\n"), std::string::npos) << log;
  // One newline means one log line, so the failure is not reported a second time further up.
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
}

TEST_F(DispatchTest, FailedPageWriteReachesNoLog) {
  // The page's status is out before its write fails, so it stays 200. Unlike a failed error reply,
  // this failure is not logged.
  const Reply r = Run("GET", "/", "", "", /*fail_at=*/1);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(LogText(), "");
}

TEST_F(DispatchTest, SecondStatusWarnsBelowTheThreshold) {
  EXPECT_EQ(Run("GET", "/err/twice").status, 201);
  EXPECT_EQ(LogText(), "");
  // The warning is below the default level, so the first request logs nothing; the same request is
  // logged once the level is lowered.
  server.app_log().SetLevel(applog::kLevelWarn);
  EXPECT_EQ(Run("GET", "/err/twice").status, 201);
  const std::string log = LogText();
  EXPECT_NE(log.find("\"level\":\"WARN\""), std::string::npos) << log;
  EXPECT_NE(log.find("\"message\":\"response already committed\""), std::string::npos) << log;
}

// Layers run outermost first, after routing, around the fixed handlers too.
TEST_F(DispatchTest, LayersWrapEveryHandler) {
  std::vector<std::string> trace;
  // Builds a layer in three steps: the name gives a layer, the layer takes the next handler, and
  // the result is the handler that runs per request. It records its name and the route pattern on
  // the way in, and its name and any error on the way out.
  auto layer = [&trace](std::string name) {
    return [&trace, name](RouteHandler next) -> RouteHandler {
      // This lambda is a coroutine, so name and next live in the lambda object, not in the
      // coroutine's frame. The handler object must therefore stay alive until the coroutine has
      // finished.
      return [&trace, name, next = std::move(next)](RequestContext& c) -> asio::awaitable<Error> {
        trace.push_back(name + ">" + std::string(c.routePattern));
        Error err = co_await next(c);
        trace.push_back("<" + name + (err ? " " + err.Text() : ""));
        co_return err;
      };
    };
  };
  server.AddLayer(layer("outer"));
  server.AddLayer(layer("inner"));
  EXPECT_EQ(Run("GET", "/nothing").status, 404);
  EXPECT_EQ(Run("POST", "/").status, 405);
  EXPECT_EQ(Run("OPTIONS", "/").status, 204);
  EXPECT_EQ(Run("GET", "/").status, 200);
  // Four entries for each of the four requests. An unrouted path has an empty pattern, while the
  // 405 and the OPTIONS reply carry "/" because their path did match. The 404 and 405 handlers
  // return errors, which pass through both layers before they become replies.
  const std::vector<std::string> want = {
      "outer>",
      "inner>",
      "<inner code=404, message=Not Found",
      "<outer code=404, message=Not Found",
      "outer>/",
      "inner>/",
      "<inner code=405, message=Method Not Allowed",
      "<outer code=405, message=Method Not Allowed",
      "outer>/",
      "inner>/",
      "<inner",
      "<outer",
      "outer>/",
      "inner>/",
      "<inner",
      "<outer",
  };
  EXPECT_EQ(trace, want);
}

}  // namespace
}  // namespace vellum::server
