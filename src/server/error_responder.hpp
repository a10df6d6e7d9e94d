#pragma once

#include <asio/awaitable.hpp>

#include "text/error.hpp"

namespace vellum::server {

class RequestContext;

/// Turns an error that a handler returned into the reply: the code and message of a
/// `StatusError` (or of the `StatusError` it directly wraps), 500 for any other error, with
/// the body {"message":...}; a HEAD request gets the status alone. Does nothing once the
/// reply is committed. A failure to write the reply goes to the application log.
asio::awaitable<void> ErrorResponder(Error err, RequestContext& context);

}  // namespace vellum::server
