#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "server/json_body.hpp"
#include "server/query_params.hpp"
#include "text/error.hpp"

namespace vellum::server {

class Server;
class RequestContext;

/// A handler takes the request's context and returns an error or nothing.
using RouteHandler = std::function<asio::awaitable<Error>(RequestContext&)>;
/// A layer takes the next handler and returns one that runs its own steps around it.
using RequestLayer = std::function<RouteHandler(RouteHandler next)>;

/// The response in progress: the HTTP layer's writer plus what the handlers have done with it.
class Response {
 public:
  /// The status to send; 200 after reset.
  int status = 200;
  /// Body bytes the HTTP layer has accepted so far.
  std::int64_t size = 0;
  /// True once the status has been handed to the HTTP layer.
  bool committed = false;

  /// The header map; a change made after commit does not reach the peer.
  http::HeaderMap& Header() { return writer_->Header(); }
  /// Hands `code` to the HTTP layer once; a later call sends nothing and logs a warning.
  void WriteStatus(int code);
  /// Commits first if needed (200 in place of a 0 status), then writes the bytes; adds what
  /// the layer accepted to `size`.
  asio::awaitable<http::WriteResult> WriteBody(std::string_view bytes);
  /// Like WriteBody for `count` bytes of an open file from `offset`; `stamp` as for
  /// http::ResponseWriter::WriteFile.
  asio::awaitable<http::WriteResult> WriteFileBody(int fd, std::int64_t offset, std::int64_t count,
                                                   const http::FileStamp& stamp = {});

  http::ResponseWriter& writer() { return *writer_; }

 private:
  friend class RequestContext;
  void CommitIfNeeded();

  http::ResponseWriter* writer_ = nullptr;
  Server* server_ = nullptr;
};

/// An error for a failed write of the reply, with the socket's message as its text.
Error ErrorFromWrite(const http::WriteResult& result);

/// Per-request state. A context serves one request at a time and is recycled; `Reset` puts
/// back everything that a request can change.
class RequestContext {
 public:
  /// Parameter slots are sized once here, for the largest capture of any route.
  explicit RequestContext(Server& server, std::size_t param_slots = 1);
  RequestContext(const RequestContext&) = delete;
  RequestContext& operator=(const RequestContext&) = delete;

  /// Starts a new request on this context.
  void Reset(const http::Request& request, http::ResponseWriter& writer);

  const http::Request& request() const { return *request_; }
  Response response;
  /// The handler that routing chose (before layers); the 404 handler after reset.
  const RouteHandler* handler = nullptr;
  /// The pattern of the route routing settled on; empty when none matched.
  std::string_view routePattern;

  /// The value captured under name by routing, or empty.
  std::string_view PathParam(std::string_view name) const;
  void SetParam(std::string_view name, std::string_view value);

  /// The store: a small map under its own reader/writer lock, empty after reset.
  void StoreSet(std::string_view key, std::string_view value);
  std::optional<std::string> StoreGet(std::string_view key) const;

  /// The query parameters, parsed on first use and cached until the next reset.
  const QueryParams& query();

  /// Answers `err` with the server's error responder (nothing once the reply is committed).
  asio::awaitable<void> ReportError(const Error& err);

  /// Sends `object` as JSON with status `code` (compact, or indented when the query holds
  /// "pretty"); Content-Type "application/json" unless one is set.
  asio::awaitable<Error> SendJson(int code, const JsonObject& object);
  /// Like SendJson with a body already encoded (ending in a line feed).
  asio::awaitable<Error> SendEncodedJson(int code, std::string_view body);
  /// Sends the status alone: no body, no Content-Type.
  void SendStatusOnly(int code);
  /// Sends `bytes` with status `code`; `content_type` unless one is set.
  asio::awaitable<Error> SendBytes(int code, std::string_view content_type, std::string_view bytes);
  /// Renders the named page whole into memory with the server's page renderer, then sends it
  /// as HTML; a failed rendering sends nothing and returns the renderer's error. The page is
  /// rendered by the call itself; the returned coroutine sends it (await it at once).
  asio::awaitable<Error> RenderPage(int code, std::string_view name);

  /// Whether the query holds "pretty", the switch for indented JSON.
  bool WantsPrettyJson();

  Server& server() const { return *server_; }

 private:
  Server* server_;
  const http::Request* request_ = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>> params_;
  std::size_t param_slots_;
  mutable std::shared_mutex store_mutex_;
  std::vector<std::pair<std::string, std::string>> store_;
  std::optional<QueryParams> query_;
  // The page that RenderPage renders; kept (up to kMaxKeptPageBytes of room) with the context.
  static constexpr std::size_t kMaxKeptPageBytes = std::size_t{32} << 10;
  std::string page_;
};

}  // namespace vellum::server
