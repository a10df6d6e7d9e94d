#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>

#include "http/event_loop.hpp"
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

/// Serves one accepted, non-blocking socket `fd` from the peer `peer` ("192.0.2.7:51234"), on
/// `context`, the calling worker's, until the peer leaves or the exchange demands a close:
/// reads request heads, dispatches them one after another, frames the replies and discards
/// unread request bodies. Takes the descriptor and returns at once; the connection runs as one
/// coroutine. The connection is counted in the loop that `slot` names (an acceptor that hands
/// it over counts it there first), or else in the calling thread's.
void StartConnection(asio::io_context& context, int fd, std::string peer,
                     const ConnectionSettings& settings, ConnectionSlot slot = {});

}  // namespace vellum::http
