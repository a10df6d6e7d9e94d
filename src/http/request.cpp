#include "http/request.hpp"

namespace vellum::http {

std::string_view Request::Header(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (EqualsIgnoreCase(field.name, name)) return field.value;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  for (const HeaderField& field : headers) {
    if (EqualsIgnoreCase(field.name, name)) return true;
  }
  return false;
}

void Request::Clear() {
  method = target = path = raw_path = raw_query = host = proto = {};
  major = minor = 1;
  headers.clear();
  content_length = {};
  body_framing = BodyFraming::kNone;
  body_length = 0;
  close_requested = keep_alive_requested = false;
  expect_continue = expect_unsupported = options_asterisk = false;
  decoded_path_storage.clear();
}

}  // namespace vellum::http
