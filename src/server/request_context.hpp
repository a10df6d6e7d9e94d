#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/awaitable.hpp>

#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "text/error.hpp"

namespace vellum::server {

class Server;
class RequestContext;

/// A handler takes the request's context and returns an error or nothing.
using RouteHandler = std::function<asio::awaitable<Error>(RequestContext&)>;
/// A layer takes the next handler and returns one that runs its own steps around it.
using RequestLayer = std::function<RouteHandler(RouteHandler next)>;

/// The parsed query parameters: decoded names to their decoded values, in order.
class QueryParams {
 public:
  static QueryParams Parse(std::string_view raw_query);
  bool Has(std::string_view name) const;
  /// The first value of name; empty when absent.
  std::string_view Get(std::string_view name) const;

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

/// The response in progress: the layer's writer plus what the handlers have done with it.
class Response {
 public:
  int status = 200;
  std::int64_t size = 0;
  bool committed = false;

  http::HeaderMap& Header() { return writer_->Header(); }
  /// Hands `code` to the HTTP layer once; a second call only logs a warning.
  void WriteStatus(int code);
  /// Commits (200 in place of a 0 status) and writes bytes; adds what was accepted to `size`.
  asio::awaitable<http::WriteResult> WriteBody(std::string_view bytes);
  /// Like WriteBody for `count` bytes of an open file from `offset`.
  asio::awaitable<http::WriteResult> WriteFileBody(int fd, std::int64_t offset,
                                                   std::int64_t count);

  http::ResponseWriter& writer() { return *writer_; }

 private:
  friend class RequestContext;
  http::ResponseWriter* writer_ = nullptr;
  Server* server_ = nullptr;
};

/// Per-request state, reset for every request and recycled between requests.
class RequestContext {
 public:
  explicit RequestContext(Server& server);

  /// Starts a new request: every member a request can change goes back to its reset state.
  void Reset(const http::Request& request, http::ResponseWriter& writer);

  const http::Request& request() const { return *request_; }
  Response response;
  RouteHandler handler;
  std::string_view routePattern;

  /// The value captured under name by routing, or empty.
  std::string_view PathParam(std::string_view name) const;
  void SetParam(std::string_view name, std::string_view value);

  /// The store: created on first write, guarded by its own reader/writer lock.
  void StoreSet(const std::string& key, std::string value);
  std::optional<std::string> StoreGet(const std::string& key) const;

  /// The query parameters, parsed on first use and cached until the next reset.
  const QueryParams& query();

  /// Runs the server's error responder for this context.
  asio::awaitable<void> ReportError(const Error& err);

  /// Replies: the JSON value is an object of string members, in order.
  asio::awaitable<Error> SendJson(int code,
                                  const std::vector<std::pair<std::string, std::string>>& object);
  void SendStatusOnly(int code);
  asio::awaitable<Error> SendBytes(int code, std::string_view content_type,
                                   std::string_view bytes);
  /// Renders the named page (with an empty page record) whole, then sends it.
  asio::awaitable<Error> RenderPage(int code, std::string_view name);

  Server& server() const { return *server_; }

 private:
  Server* server_;
  const http::Request* request_ = nullptr;
  std::vector<std::pair<std::string_view, std::string_view>> params_;
  mutable std::shared_mutex store_mutex_;
  std::unique_ptr<std::map<std::string, std::string>> store_;
  std::optional<QueryParams> query_;
};

}  // namespace vellum::server
