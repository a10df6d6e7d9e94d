#include "http/request.hpp"

#include "http/field_syntax.hpp"

namespace vellum::http {

bool FieldReader::Next(HeaderField& field) {
  if (rest_.empty()) return false;
  const std::size_t nl = rest_.find('\n');
  std::string_view line = rest_.substr(0, nl);
  rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  field.name = line.substr(0, colon);
  field.value =
      colon == std::string_view::npos ? std::string_view() : TrimOws(line.substr(colon + 1));
  return true;
}

std::string_view Request::Header(std::string_view name) const {
  FieldReader reader(fields);
  for (HeaderField field; reader.Next(field);) {
    if (EqualsIgnoreCase(field.name, name)) return field.value;
  }
  return {};
}

bool Request::HasHeader(std::string_view name) const {
  FieldReader reader(fields);
  for (HeaderField field; reader.Next(field);) {
    if (EqualsIgnoreCase(field.name, name)) return true;
  }
  return false;
}

void Request::Clear() {
  method = target = path = raw_path = raw_query = host = proto = {};
  major = minor = 1;
  fields = {};
  content_length = {};
  body_framing = BodyFraming::kNone;
  body_length = 0;
  close_requested = keep_alive_requested = false;
  expect_continue = expect_unsupported = options_asterisk = false;
  decoded_path_storage.clear();
}

}  // namespace vellum::http
