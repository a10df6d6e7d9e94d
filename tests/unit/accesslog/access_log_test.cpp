/*
 * Runs handlers inside the access-log layer without a network and checks both the reply and the
 * logged line. The fixture points the server's log at a pipe, Run drives one request to its end on
 * a local io_context, and Output drains the pipe afterwards. Tests therefore adjust request_
 * before Run and read Output after it. They match fragments of the line, since values such as the
 * latency differ from run to run.
 */
#include "accesslog/access_log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "server/server.hpp"
#include "server/status_error.hpp"

namespace vellum::accesslog {
namespace {

// Keeps the reply in memory, as the HTTP layer's buffers would before it sends.
class MemoryWriter final : public http::ResponseWriter {
 public:
  http::HeaderMap& Header() override { return header_; }
  void WriteHeader(int code) override {
    // The first status stays; later calls change nothing.
    if (status == 0) status = code;
  }
  asio::awaitable<http::WriteResult> Write(std::string_view bytes) override {
    // A body without a preceding WriteHeader implies 200, as in the HTTP layer's usual contract.
    if (status == 0) status = 200;
    body += bytes;
    co_return http::WriteResult{bytes.size(), {}};
  }
  asio::awaitable<http::WriteResult> WriteFile(int, std::int64_t, std::int64_t,
                                               const http::FileStamp&) override {
    // Sends nothing and leaves status and body untouched, so a handler under test has to reply
    // through Write.
    co_return http::WriteResult{0, std::make_error_code(std::errc::not_supported)};
  }

  int status = 0;
  std::string body;

 private:
  http::HeaderMap header_;
};

class AccessLogLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // O_NONBLOCK lets the read in Output fail once the pipe is empty; with the write end still
    // open, a blocking read would hang there.
    ASSERT_EQ(pipe2(fds_, O_CLOEXEC | O_NONBLOCK), 0);
    server_.app_log().SetOutput(fds_[1]);
    request_.method = "GET";
    request_.target = "/nothing-here?a=<b>";
    request_.host = "localhost:5000";
    request_.remote_addr = "192.0.2.7:51234";
  }
  void TearDown() override {
    close(fds_[0]);
    close(fds_[1]);
  }

  // Runs `next` inside the access-log layer; returns the layer's result.
  Error Run(server::RouteHandler next) {
    const server::RouteHandler handler = NewAccessLog()(std::move(next));
    server::RequestContext ctx(server_);
    ctx.Reset(request_, writer_);
    // Starts as an error, so a coroutine that never finishes fails the tests that expect success.
    Error result = Error::Message("not run");
    asio::io_context io;
    // The lambda refers to locals of this function, which works because io.run() returns only when
    // the coroutine has no work left.
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { result = co_await handler(ctx); }, asio::detached);
    io.run();
    return result;
  }

  std::string Output() {
    std::string out;
    char buf[4096];
    // Reading consumes the bytes, so a test with several checks keeps the returned text instead of
    // calling this again.
    for (ssize_t n; (n = read(fds_[0], buf, sizeof buf)) > 0;) out.append(buf, n);
    return out;
  }

  server::Server server_;
  http::Request request_;
  MemoryWriter writer_;
  // GoogleTest calls TearDown even after a fatal failure in SetUp; -1 then keeps it from closing
  // some other descriptor.
  int fds_[2] = {-1, -1};
};

TEST_F(AccessLogLayerTest, ErrorIsAnsweredBeforeTheLine) {
  const Error result = Run(
      [](server::RequestContext&) -> asio::awaitable<Error> { co_return server::NotFoundError(); });
  EXPECT_FALSE(result) << result.Text();  // the handler's error is answered, not returned
  EXPECT_EQ(writer_.status, 404);
  EXPECT_EQ(writer_.body, "{\"message\":\"Not Found\"}\n");

  const std::string line = Output();
  // The first newline is also the last byte, so the request gave no second line.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
  EXPECT_NE(line.find(R"(,"id":"","remote_ip":"192.0.2.7","host":"localhost:5000",)"
                      R"("method":"GET","uri":"/nothing-here?a=\u003cb\u003e","user_agent":"",)"
                      R"("status":404,"error":"code=404, message=Not Found","latency":)"),
            std::string::npos)
      << line;
  // 24 is the length of the JSON body above, its newline included.
  EXPECT_NE(line.find(R"(,"bytes_in":0,"bytes_out":24})"), std::string::npos) << line;
}

TEST_F(AccessLogLayerTest, SuccessfulHandler) {
  request_.SetFields("X-Request-Id: req-7\r\nUser-Agent: probe\r\n");
  // The leading zeros must not reach the log, where they would be invalid JSON: bytes_in is
  // expected as 7.
  request_.content_length = "007";
  request_.body_length = 7;
  const Error result = Run([](server::RequestContext& ctx) -> asio::awaitable<Error> {
    // Both sides carry an id here, and the request's has to win.
    ctx.response.Header().Set("X-Request-Id", "ignored: the request has one");
    co_return co_await ctx.SendBytes(200, "text/plain", "hello");
  });
  EXPECT_FALSE(result) << result.Text();
  const std::string line = Output();
  EXPECT_NE(line.find(R"("id":"req-7",)"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("user_agent":"probe","status":200,"error":"",)"), std::string::npos);
  EXPECT_NE(line.find(R"("bytes_in":7,"bytes_out":5})"), std::string::npos) << line;
}

// The length is 2^64, one more than body_length can hold, so the logged number has to come from
// the header's text, less its leading zero.
TEST_F(AccessLogLayerTest, DeclaredLengthBeyond64BitsIsWrittenExactly) {
  request_.content_length = "0018446744073709551616";
  request_.body_length = UINT64_MAX;
  Run([](server::RequestContext&) -> asio::awaitable<Error> { co_return Error(); });
  const std::string line = Output();
  EXPECT_NE(line.find(R"("bytes_in":18446744073709551616,)"), std::string::npos) << line;
}

// The request has no fields here, so the id set by the handler is logged.
TEST_F(AccessLogLayerTest, ResponseRequestIdWhenTheRequestHasNone) {
  Run([](server::RequestContext& ctx) -> asio::awaitable<Error> {
    ctx.response.Header().Set("X-Request-Id", "from-response");
    co_return Error();
  });
  EXPECT_NE(Output().find(R"("id":"from-response",)"), std::string::npos);
}

TEST_F(AccessLogLayerTest, FailedWriteIsReturned) {
  // No file is open as -1, so the line cannot be written; the handler itself succeeds, which
  // leaves the log as the source of the expected error.
  server_.app_log().SetOutput(-1);
  const Error result =
      Run([](server::RequestContext&) -> asio::awaitable<Error> { co_return Error(); });
  EXPECT_TRUE(result);
}

}  // namespace
}  // namespace vellum::accesslog
