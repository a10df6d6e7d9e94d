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

namespace {

constexpr std::size_t kNoKnownField = static_cast<std::size_t>(KnownField::kCount);

// The slot of a known field's name, or kNoKnownField; the length picks the candidate.
std::size_t KnownSlot(std::string_view name) {
  auto is = [&](std::string_view known, KnownField field) {
    return EqualsIgnoreCase(name, known) ? static_cast<std::size_t>(field) : kNoKnownField;
  };
  // Every known name begins with one of four letters; most fields of a head do not.
  if (name.empty()) return kNoKnownField;
  switch (name.front() | 0x20) {
    case 'i':
    case 'r':
    case 'u':
    case 'x':
      break;
    default:
      return kNoKnownField;
  }
  switch (name.size()) {
    case 5:
      return is("Range", KnownField::kRange);
    case 8:
      if (std::size_t slot = is("If-Match", KnownField::kIfMatch); slot != kNoKnownField) {
        return slot;
      }
      return is("If-Range", KnownField::kIfRange);
    case 9:
      return is("X-Real-Ip", KnownField::kXRealIp);
    case 10:
      return is("User-Agent", KnownField::kUserAgent);
    case 12:
      return is("X-Request-Id", KnownField::kXRequestId);
    case 13:
      return is("If-None-Match", KnownField::kIfNoneMatch);
    case 15:
      return is("X-Forwarded-For", KnownField::kXForwardedFor);
    case 17:
      return is("If-Modified-Since", KnownField::kIfModifiedSince);
    case 19:
      return is("If-Unmodified-Since", KnownField::kIfUnmodifiedSince);
    default:
      return kNoKnownField;
  }
}

}  // namespace

void Request::NoteField(std::string_view name, std::string_view value) {
  const std::size_t slot = KnownSlot(name);
  if (slot != kNoKnownField && known_[slot].data() == nullptr) known_[slot] = value;
}

void Request::SetFields(std::string_view fields) {
  fields_ = fields;
  known_ = {};
  FieldReader reader(fields);
  for (HeaderField field; reader.Next(field);) NoteField(field.name, field.value);
}

std::optional<std::string_view> Request::Find(std::string_view name) const {
  if (std::size_t slot = KnownSlot(name); slot != kNoKnownField) {
    if (known_[slot].data() == nullptr) return std::nullopt;
    return known_[slot];
  }
  FieldReader reader(fields_);
  for (HeaderField field; reader.Next(field);) {
    if (EqualsIgnoreCase(field.name, name)) return field.value;
  }
  return std::nullopt;
}

std::string_view Request::Header(std::string_view name) const {
  return Find(name).value_or(std::string_view());
}

bool Request::HasHeader(std::string_view name) const { return Find(name).has_value(); }

void Request::Clear() {
  method = target = path = raw_path = raw_query = host = proto = {};
  major = minor = 1;
  fields_ = {};
  known_ = {};
  content_length = {};
  body_framing = BodyFraming::kNone;
  body_length = 0;
  close_requested = keep_alive_requested = false;
  expect_continue = expect_unsupported = options_asterisk = false;
  decoded_path_storage.clear();
}

}  // namespace vellum::http
