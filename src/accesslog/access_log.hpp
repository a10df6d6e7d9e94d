#pragma once

#include "server/request_context.hpp"

namespace vellum::accesslog {

/// The access-log layer in its default settings: it times the handler, has a returned error
/// answered at once by the server's error responder, then writes one JSON line describing
/// the request to the application log's output (never coloured) in one write. The layer
/// returns only that write's failure; the handler's error has been answered already.
server::RequestLayer NewAccessLog();

}  // namespace vellum::accesslog
