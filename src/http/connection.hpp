#pragma once

#include <functional>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/ip/tcp.hpp>

#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace vellum::http {

/// Called once per parsed request, on the thread that serves its connection.
using DispatchFunction = std::function<asio::awaitable<void>(const Request&, ResponseWriter&)>;
/// Receives the layer's own error messages (accept failures, handlers that throw).
using ErrorLogFunction = std::function<void(std::string_view message)>;

/// What every connection of one server shares; read-only while serving.
struct ConnectionSettings {
  DispatchFunction dispatch;
  ErrorLogFunction error_log;
};

/// Serves one accepted connection, on the io_context of its socket, until the peer leaves or the
/// exchange demands a close: reads request heads, dispatches them one after another, frames the
/// replies and discards unread request bodies. Returns at once; the connection runs as one
/// coroutine.
void StartConnection(asio::ip::tcp::socket socket, const ConnectionSettings& settings);

}  // namespace vellum::http
