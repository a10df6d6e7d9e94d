#include "http/response_writer.hpp"

#include <algorithm>

#include "http/request.hpp"

namespace vellum::http {

void HeaderMap::Set(std::string_view name, std::string_view value) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (EqualsIgnoreCase(it->first, name)) {
      it->second.assign(value);
      fields_.erase(std::remove_if(it + 1, fields_.end(),
                                   [&](const auto& f) { return EqualsIgnoreCase(f.first, name); }),
                    fields_.end());
      return;
    }
  }
  fields_.emplace_back(name, value);
}

void HeaderMap::Add(std::string_view name, std::string_view value) {
  fields_.emplace_back(name, value);
}

std::string_view HeaderMap::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (EqualsIgnoreCase(f.first, name)) return f.second;
  }
  return {};
}

bool HeaderMap::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& f) { return EqualsIgnoreCase(f.first, name); });
}

void HeaderMap::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                               [&](const auto& f) { return EqualsIgnoreCase(f.first, name); }),
                fields_.end());
}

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
    return "http: unknown write error";
  }
};

}  // namespace

const std::error_category& WriteErrorCategory() {
  static const WriteErrorCategoryImpl category;
  return category;
}

std::error_code make_error_code(WriteError e) {
  return {static_cast<int>(e), WriteErrorCategory()};
}

}  // namespace vellum::http
