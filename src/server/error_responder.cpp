/*
 * Picks the status and JSON body for a handler's error and sends them, unless a reply is already
 * committed.
 */
#include "server/error_responder.hpp"

#include "server/request_context.hpp"
#include "server/server.hpp"
#include "server/status_error.hpp"

namespace vellum::server {

asio::awaitable<void> ErrorResponder(Error err, RequestContext& context) {
  if (context.response.committed) co_return;

  // Points into err, which the coroutine holds by value, so it outlives the co_await below.
  const StatusError* status = err.As<StatusError>();
  if (status != nullptr) {
    // Only one level is unwrapped; a StatusError deeper inside is ignored.
    if (const auto* inner = status->inner.As<StatusError>()) status = inner;
  } else {
    status = InternalServerError().As<StatusError>();
  }

  if (context.request().method == "HEAD") {
    context.SendStatusOnly(status->code);
    co_return;
  }
  const std::string& body =
      context.WantsPrettyJson() ? status->pretty_body() : status->compact_body();
  if (Error failed = co_await context.SendEncodedJson(status->code, body)) {
    context.server().app_log().Error(failed.Text());
  }
}

}  // namespace vellum::server
