#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

namespace vellum::server {

/// An error that carries the HTTP status of its reply. Its text reads
/// "code=404, message=Not Found", with ", internal=<inner's text>" when it wraps a cause.
class StatusError final : public ErrorValue {
 public:
  /// An empty message stands for the standard reason phrase of `code`.
  StatusError(int code, std::string message, Error inner = {});

  /// Makes one as an `Error`.
  static Error Make(int code, std::string message = {}, Error inner = {});

  int code;
  std::string message;
  Error inner;

  std::string Text() const override { return text_; }
  /// The same text, formed once at construction.
  const std::string& text() const { return text_; }

  /// The reply bodies {"message":...} compact and indented, each ending in a line feed;
  /// encoded once so that the shared errors cost nothing per reply.
  const std::string& compact_body() const { return compact_body_; }
  const std::string& pretty_body() const { return pretty_body_; }

 private:
  std::string text_;
  std::string compact_body_;
  std::string pretty_body_;
};

/// The shared 404 "Not Found" and 405 "Method Not Allowed" errors: one value each, made once.
const Error& NotFoundError();
const Error& MethodNotAllowedError();
/// The shared 500 "Internal Server Error" that stands in for every error of another kind.
const Error& InternalServerError();

}  // namespace vellum::server
