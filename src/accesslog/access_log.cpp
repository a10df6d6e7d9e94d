#include "accesslog/access_log.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "accesslog/client_address.hpp"
#include "accesslog/line_format.hpp"
#include "applog/stdout_writer.hpp"
#include "server/server.hpp"
#include "server/status_error.hpp"

namespace vellum::accesslog {
namespace {

constexpr std::size_t kKeptLineCapacity = 16 * 1024;

struct Layer {
  std::shared_ptr<const LineFormat> format;
  server::RouteHandler next;
};

// Kept out of the coroutine so that the thread-local buffer is always the running thread's.
Error WriteLine(const LineFormat& format, const AccessLineValues& values, int fd) {
  // One buffer per thread, reused line after line; it is written into directly, so that a
  // line is formed without a string's bookkeeping at every piece.
  struct LineBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
  };
  thread_local LineBuffer line;
  const std::size_t most = format.MaxLength(values);
  if (most > line.capacity) {
    line.capacity = std::max(most, kKeptLineCapacity / 4);
    line.data = std::make_unique_for_overwrite<char[]>(line.capacity);
  }
  const char* end = format.Write(line.data.get(), values);
  // A worker hands the lines of one turn of its loop to the output together.
  Error written = applog::QueueOutput(fd, std::string_view(line.data.get(), end - line.data.get()));
  // A rare huge line (a long target or user agent) must not stay pinned to the thread.
  if (line.capacity > kKeptLineCapacity) line = LineBuffer();
  return written;
}

// The length that the request declares, as digits without leading zeros ("007" would not be
// a JSON number) and exact at any size; 0 without one (a chunked body declares none).
std::string_view DeclaredLength(std::string_view digits) {
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return digits.substr(first);
}

// The values of the request's line, which view into the request, the reply and `error_text`.
AccessLineValues LineValues(server::RequestContext& ctx, const Error& err,
                            const std::string& error_text, std::chrono::nanoseconds latency) {
  const http::Request& request = ctx.request();
  const server::StatusError* status_error = err.As<server::StatusError>();
  std::string_view id = request.Header("X-Request-Id");
  if (id.empty()) id = ctx.response.Header().Get("X-Request-Id");
  return AccessLineValues{
      .time = std::chrono::system_clock::now(),
      .id = id,
      .remote_ip = ClientAddress(request),
      .host = request.host,
      .method = request.method,
      .uri = request.target,
      .user_agent = request.Header("User-Agent"),
      .status = ctx.response.status,
      .error = status_error != nullptr ? std::string_view(status_error->text()) : error_text,
      .latency_ns = latency.count(),
      .bytes_in = DeclaredLength(request.content_length),
      .bytes_out = ctx.response.size,
  };
}

// The layer belongs to the composed chain, which outlives every request it serves.
asio::awaitable<Error> LogRequest(const Layer& layer, server::RequestContext& ctx) {
  const auto start = std::chrono::steady_clock::now();
  const Error err = co_await layer.next(ctx);
  if (err) co_await ctx.ReportError(err);
  const auto stop = std::chrono::steady_clock::now();
  // Status errors keep their text; only other errors are formatted here.
  const std::string error_text =
      err && err.As<server::StatusError>() == nullptr ? err.Text() : std::string();
  co_return WriteLine(*layer.format, LineValues(ctx, err, error_text, stop - start),
                      ctx.server().app_log().output());
}

}  // namespace

server::RequestLayer NewAccessLog() {
  // Parsed once; every handler this layer wraps shares it for the life of the process.
  auto format = std::make_shared<const LineFormat>(LineFormat::Parse(kDefaultLineFormat));
  return [format](server::RouteHandler next) -> server::RouteHandler {
    auto layer = std::make_shared<const Layer>(Layer{format, std::move(next)});
    return [layer](server::RequestContext& ctx) { return LogRequest(*layer, ctx); };
  };
}

}  // namespace vellum::accesslog
