#include "server/status_error.hpp"

#include <memory>
#include <utility>

#include "http/status_text.hpp"
#include "server/json_body.hpp"

namespace vellum::server {

StatusError::StatusError(int code, std::string message, Error inner)
    : code(code),
      message(message.empty() ? std::string(http::StatusText(code)) : std::move(message)),
      inner(std::move(inner)) {
  text_ = "code=" + std::to_string(code) + ", message=" + this->message;
  if (this->inner) {
    text_ += ", internal=";
    text_ += this->inner.Text();
  }
  const JsonObject body = {{"message", this->message}};
  compact_body_ = EncodeJsonObject(body, false);
  pretty_body_ = EncodeJsonObject(body, true);
}

Error StatusError::Make(int code, std::string message, Error inner) {
  return Error(std::make_shared<const StatusError>(code, std::move(message), std::move(inner)));
}

namespace {

// Each shared error is one value for the whole process, never destroyed since worker threads
// may use it until the end. Every thread gets its own handle on it, aliasing the value from a
// control block of that thread's, so that answering on every core never contends on one
// reference count.
Error ThreadHandle(const StatusError* value) {
  return Error(std::shared_ptr<const ErrorValue>(std::make_shared<char>(), value));
}

}  // namespace

const Error& NotFoundError() {
  static const StatusError* const value = new StatusError(404, {});
  thread_local const Error error = ThreadHandle(value);
  return error;
}

const Error& MethodNotAllowedError() {
  static const StatusError* const value = new StatusError(405, {});
  thread_local const Error error = ThreadHandle(value);
  return error;
}

const Error& InternalServerError() {
  static const StatusError* const value = new StatusError(500, {});
  thread_local const Error error = ThreadHandle(value);
  return error;
}

}  // namespace vellum::server
