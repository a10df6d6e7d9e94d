#include "server/request_context.hpp"

#include <mutex>

#include "server/error_responder.hpp"
#include "server/page_renderer.hpp"
#include "server/server.hpp"

namespace vellum::server {

void Response::WriteStatus(int code) {
  if (committed) {
    server_->app_log().Warn("response already committed");
    return;
  }
  status = code;
  writer_->WriteHeader(code);
  committed = true;
}

void Response::CommitIfNeeded() {
  if (!committed) WriteStatus(status == 0 ? 200 : status);
}

asio::awaitable<http::WriteResult> Response::WriteBody(std::string_view bytes) {
  CommitIfNeeded();
  http::WriteResult result = co_await writer_->Write(bytes);
  size += static_cast<std::int64_t>(result.written);
  co_return result;
}

asio::awaitable<http::WriteResult> Response::WriteFileBody(int fd, std::int64_t offset,
                                                           std::int64_t count,
                                                           const http::FileStamp& stamp) {
  CommitIfNeeded();
  http::WriteResult result = co_await writer_->WriteFile(fd, offset, count, stamp);
  size += static_cast<std::int64_t>(result.written);
  co_return result;
}

Error ErrorFromWrite(const http::WriteResult& result) {
  if (!result.error) return {};
  return Error::Message("write: " + result.error.message());
}

RequestContext::RequestContext(Server& server, std::size_t param_slots)
    : server_(&server), param_slots_(param_slots) {
  response.server_ = &server;
  params_.reserve(param_slots);
}

void RequestContext::Reset(const http::Request& request, http::ResponseWriter& writer) {
  request_ = &request;
  response.writer_ = &writer;
  response.status = 200;
  response.size = 0;
  response.committed = false;
  handler = nullptr;
  routePattern = {};
  params_.clear();
  // Nobody else holds the context between requests, so an empty store needs no lock.
  if (!store_.empty()) {
    std::unique_lock lock(store_mutex_);
    store_.clear();
  }
  query_.reset();
}

std::string_view RequestContext::PathParam(std::string_view name) const {
  for (const auto& [n, v] : params_) {
    if (n == name) return v;
  }
  return {};
}

void RequestContext::SetParam(std::string_view name, std::string_view value) {
  for (auto& [n, v] : params_) {
    if (n == name) {
      v = value;
      return;
    }
  }
  params_.emplace_back(name, value);
}

void RequestContext::StoreSet(std::string_view key, std::string_view value) {
  std::unique_lock lock(store_mutex_);
  for (auto& [k, v] : store_) {
    if (k == key) {
      v.assign(value);
      return;
    }
  }
  store_.emplace_back(std::string(key), std::string(value));
}

std::optional<std::string> RequestContext::StoreGet(std::string_view key) const {
  std::shared_lock lock(store_mutex_);
  for (const auto& [k, v] : store_) {
    if (k == key) return v;
  }
  return std::nullopt;
}

const QueryParams& RequestContext::query() {
  if (!query_) query_.emplace(QueryParams::Parse(request_->raw_query));
  return *query_;
}

bool RequestContext::WantsPrettyJson() {
  // Most requests have no query at all; they need no parse.
  if (request_->raw_query.empty()) return false;
  return query().Has("pretty");
}

// Hands back the responder's own coroutine rather than wrapping it in another frame.
asio::awaitable<void> RequestContext::ReportError(const Error& err) {
  return ErrorResponder(err, *this);
}

asio::awaitable<Error> RequestContext::SendEncodedJson(int code, std::string_view body) {
  http::HeaderMap& header = response.Header();
  if (!header.Has("Content-Type")) header.Set("Content-Type", "application/json");
  response.status = code;
  co_return ErrorFromWrite(co_await response.WriteBody(body));
}

asio::awaitable<Error> RequestContext::SendJson(int code, const JsonObject& object) {
  const std::string body = EncodeJsonObject(object, WantsPrettyJson());
  co_return co_await SendEncodedJson(code, body);
}

void RequestContext::SendStatusOnly(int code) { response.WriteStatus(code); }

asio::awaitable<Error> RequestContext::SendBytes(int code, std::string_view content_type,
                                                 std::string_view bytes) {
  http::HeaderMap& header = response.Header();
  if (!header.Has("Content-Type")) header.Set("Content-Type", content_type);
  response.WriteStatus(code);
  co_return ErrorFromWrite(co_await response.WriteBody(bytes));
}

namespace {

asio::awaitable<Error> Failed(Error err) { co_return err; }

}  // namespace

// Renders at once and hands back SendBytes' own coroutine, rather than wrapping the two in a
// frame of its own: the caller awaits it straight away.
asio::awaitable<Error> RequestContext::RenderPage(int code, std::string_view name) {
  PageRenderer* renderer = server_->page_renderer();
  if (renderer == nullptr) return Failed(Error::Message("renderer not registered"));
  // The page goes into the context's own buffer, which keeps its room from one request to
  // the next (pages of one site are about the same size each time), so rendering allocates
  // nothing; a page that fails leaves nothing behind for the next one.
  page_.clear();
  if (page_.capacity() > kMaxKeptPageBytes) std::string().swap(page_);
  if (Error err = renderer->Render(page_, name, *this)) return Failed(std::move(err));
  return SendBytes(code, "text/html; charset=UTF-8", page_);
}

}  // namespace vellum::server
