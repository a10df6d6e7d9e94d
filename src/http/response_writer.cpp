/*
 * Turns the writer's own failures into std::error_code values: an enumerator's integer paired with
 * one shared category, which maps it back to text.
 */
#include "http/response_writer.hpp"

#include <string>

namespace vellum::http {
namespace {

class WriteErrorCategoryImpl final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vellum.http"; }
  std::string message(int value) const override {
    switch (static_cast<WriteError>(value)) {
      case WriteError::kBodyNotAllowed:
        return "http: request method or response status code does not allow body";
      case WriteError::kContentLengthExceeded:
        return "http: wrote more than the declared Content-Length";
      case WriteError::kShortFile:
        return "http: file ended before the requested length";
      case WriteError::kConnectionFailed:
        return "http: connection has failed";
    }
    // Reached for an int that matches no enumerator, such as 0.
    return "http: unknown write error";
  }
};

}  // namespace

const std::error_category& WriteErrorCategory() {
  // Categories compare by address, so all codes must share this one object.
  static const WriteErrorCategoryImpl category;
  return category;
}

std::error_code make_error_code(WriteError e) {
  // kBodyNotAllowed gives 1; no enumerator is 0, which error_code would test as success.
  return {static_cast<int>(e), WriteErrorCategory()};
}

}  // namespace vellum::http
