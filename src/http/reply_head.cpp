#include "http/reply_head.hpp"

#include <algorithm>
#include <cstring>

#include "http/field_syntax.hpp"
#include "http/http_date.hpp"
#include "http/request.hpp"
#include "http/status_text.hpp"
#include "text/bytes.hpp"
#include "text/decimal.hpp"

namespace vellum::http {

FramingChoice ChooseFraming(const ReplyFacts& facts, std::uint64_t held_limit) {
  FramingChoice choice;
  if (!facts.finished) {
    // The body streams: only the handler's Content-Length can delimit it up front.
    if (facts.declared_length < 0) {
      choice.framing = facts.http10 ? ReplyFraming::kClose : ReplyFraming::kChunked;
      choice.close = facts.http10;
    }
    return choice;
  }
  if (!BodyAllowedForStatus(facts.status)) return choice;
  if (facts.declared_length >= 0) {
    choice.close =
        !facts.head_method && facts.held < static_cast<std::uint64_t>(facts.declared_length);
  } else if (facts.head_method) {
    // A HEAD reply tells the length a GET would have had, when that body would have been
    // held whole.
    if (facts.written > 0 && facts.written <= held_limit) {
      choice.framing = ReplyFraming::kLength;
      choice.length = facts.written;
    }
  } else {
    choice.framing = ReplyFraming::kLength;
    choice.length = facts.held;
  }
  return choice;
}

namespace {

char* Put(char* at, std::string_view bytes) {
  // An empty value may have no data at all, which memcpy must not be given.
  if (!bytes.empty()) std::memcpy(at, bytes.data(), bytes.size());
  return at + bytes.size();
}

// Copies a field value; its line breaks become spaces, since they would start a new field.
char* PutValue(char* at, std::string_view value) {
  char* const start = at;
  at = Put(at, value);
  // Eight bytes at a time (the last word overlapping the one before, a short value padded
  // with blanks): only a word holding a byte below 0x0E (CR is 0x0D) is looked into.
  const auto clean = [&](const char* p, std::size_t n) {
    std::uint64_t w = text::kWordOnes * ' ';
    std::memcpy(&w, p, n);
    return text::BytesBelow(w, 0x0E) == 0;
  };
  const std::size_t size = value.size();
  bool mend = false;
  if (size < 8) {
    mend = !clean(start, size);
  } else {
    for (std::size_t i = 0; i + 8 <= size && !mend; i += 8) mend = !clean(start + i, 8);
    mend = mend || !clean(at - 8, 8);
  }
  if (mend)
    std::replace_if(
        start, at, [](char c) { return c == '\r' || c == '\n'; }, ' ');
  return at;
}

// The handler's fields that the layer looks at; a name's length picks its only candidate.
enum class LayerField { kOther, kDate, kConnection, kContentLength, kTransferEncoding };

LayerField LayerFieldNamed(std::string_view name) {
  const auto is = [&](std::string_view known, LayerField field) {
    return EqualsIgnoreCase(name, known) ? field : LayerField::kOther;
  };
  switch (name.size()) {
    case 4:
      return is("Date", LayerField::kDate);
    case 10:
      return is("Connection", LayerField::kConnection);
    case 14:
      return is("Content-Length", LayerField::kContentLength);
    case 17:
      return is("Transfer-Encoding", LayerField::kTransferEncoding);
    default:
      return LayerField::kOther;
  }
}

}  // namespace

HandlerFields AppendStatusAndFields(std::string& head, int code, bool http10,
                                    std::span<const HeaderMap::Field> fields) {
  HandlerFields found;
  // The head is sized once, with room for the status line and the layer's own fields, so
  // that a large field never leaves it holding twice its bytes.
  constexpr std::size_t kRoomBesideFields = 256;
  const std::string_view text = StatusText(code);
  std::size_t field_bytes = 0;
  for (const auto& [name, value] : fields) field_bytes += name.size() + value.size() + 4;
  head.reserve(head.size() + kRoomBesideFields + field_bytes);
  // Written through a pointer into room made once, then cut to what was written.
  const std::size_t start = head.size();
  head.resize(start + text.size() + 15 + field_bytes);
  char* at = Put(head.data() + start, http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  // The code has three digits: any other has been mapped to 500 before.
  *at++ = static_cast<char>('0' + code / 100);
  *at++ = static_cast<char>('0' + code / 10 % 10);
  *at++ = static_cast<char>('0' + code % 10);
  *at++ = ' ';
  at = Put(at, text);
  at = Put(at, "\r\n");
  const bool body_allowed = BodyAllowedForStatus(code);
  for (const auto& [name, value] : fields) {
    if (!IsToken(name)) continue;
    switch (LayerFieldNamed(name)) {
      case LayerField::kTransferEncoding:
        continue;
      case LayerField::kConnection:
        if (HasListToken(value, "close")) found.close_requested = true;
        continue;
      case LayerField::kContentLength: {
        std::uint64_t n = 0;
        if (!body_allowed || found.declared_length >= 0 || !ParseContentLength(value, n)) continue;
        found.declared_length = static_cast<std::int64_t>(n);
        break;
      }
      case LayerField::kDate:
        found.has_date = true;
        break;
      case LayerField::kOther:
        break;
    }
    at = Put(at, name);
    at = Put(at, ": ");
    at = PutValue(at, value);
    at = Put(at, "\r\n");
  }
  head.resize(static_cast<std::size_t>(at - head.data()));
  return found;
}

void AppendLayerFields(std::string& head, std::string_view date, const FramingChoice& choice,
                       bool close, bool http10) {
  // Written on the stack and appended at once: a date of the usual length fits beside the
  // longest of the other fields.
  constexpr std::size_t kDateRoom = 64;
  char fields[kDateRoom + 128];
  char* at = fields;
  if (!date.empty()) {
    if (date.size() <= kDateRoom) {
      at = Put(at, "Date: ");
      // The date has its usual length but for years past 9999, and a copy of a known length
      // is a few moves.
      if (date.size() == kHttpDateLength) {
        std::memcpy(at, date.data(), kHttpDateLength);
        at += kHttpDateLength;
      } else {
        at = Put(at, date);
      }
      at = Put(at, "\r\n");
    } else {
      head.append("Date: ").append(date).append("\r\n");
    }
  }
  switch (choice.framing) {
    case ReplyFraming::kNone:
    case ReplyFraming::kClose:
      break;
    case ReplyFraming::kLength:
      at = Put(at, "Content-Length: ");
      at = text::WriteDecimal(at, choice.length);
      at = Put(at, "\r\n");
      break;
    case ReplyFraming::kChunked:
      at = Put(at, "Transfer-Encoding: chunked\r\n");
      break;
  }
  if (close) {
    at = Put(at, "Connection: close\r\n");
  } else if (http10) {
    at = Put(at, "Connection: keep-alive\r\n");
  }
  at = Put(at, "\r\n");
  head.append(fields, static_cast<std::size_t>(at - fields));
}

}  // namespace vellum::http
