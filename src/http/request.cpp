/*
 * Walks header lines in place and indexes the first values of known names. SetFields fills that
 * index in one pass, while FindOther scans the lines again on each lookup. Both yield views, so
 * the bytes given must outlive their use.
 */
#include "http/request.hpp"

#include <bit>

#include "http/field_syntax.hpp"

namespace vellum::http {

bool FieldReader::Next(HeaderField& field) {
  if (rest_.empty()) return false;
  const std::size_t nl = rest_.find('\n');
  std::string_view line = rest_.substr(0, nl);
  // A last line without LF takes all that is left, so the next call returns false.
  rest_.remove_prefix(nl == std::string_view::npos ? rest_.size() : nl + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::size_t colon = line.find(':');
  field.name = line.substr(0, colon);
  field.value =
      colon == std::string_view::npos ? std::string_view() : TrimOws(line.substr(colon + 1));
  return true;
}

void Request::NoteField(std::string_view name, std::string_view value) {
  const std::size_t slot = KnownSlot(name);
  // The pointer, not the length, marks a slot as taken: a first value that is empty but not null
  // survives later repeats.
  if (slot != kUnknownSlot && known_[slot].data() == nullptr) {
    known_[slot] = value;
    known_set_ |= static_cast<std::uint16_t>(1U << slot);
  }
}

void Request::SetFields(std::string_view fields) {
  fields_ = fields;
  known_ = {};
  known_set_ = 0;
  FieldReader reader(fields);
  for (HeaderField field; reader.Next(field);) NoteField(field.name, field.value);
}

std::optional<std::string_view> Request::FindOther(std::string_view name) const {
  FieldReader reader(fields_);
  for (HeaderField field; reader.Next(field);) {
    if (EqualsIgnoreCase(field.name, name)) return field.value;
  }
  return std::nullopt;
}

void Request::Clear() {
  method = target = path = raw_path = raw_query = host = proto = {};
  major = minor = 1;
  fields_ = {};
  // Each round drops the lowest set bit: 0b100010 resets slot 1, then slot 5, and stops at zero.
  for (unsigned set = known_set_; set != 0; set &= set - 1) known_[std::countr_zero(set)] = {};
  known_set_ = 0;
  content_length = {};
  body_framing = BodyFraming::kNone;
  body_length = 0;
  close_requested = keep_alive_requested = false;
  expect_continue = expect_unsupported = options_asterisk = false;
  decoded_path_storage.clear();
}

}  // namespace vellum::http
