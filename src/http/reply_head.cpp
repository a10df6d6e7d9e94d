#include "http/reply_head.hpp"

#include <algorithm>

#include "http/field_syntax.hpp"
#include "http/request.hpp"
#include "http/status_text.hpp"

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

HandlerFields AppendStatusAndFields(std::string& head, int code, bool http10,
                                    std::span<const HeaderMap::Field> fields) {
  HandlerFields found;
  // The head is sized once, with room for the status line and the layer's own fields, so
  // that a large field never leaves it holding twice its bytes.
  constexpr std::size_t kRoomBesideFields = 256;
  std::size_t size = head.size() + kRoomBesideFields;
  for (const auto& [name, value] : fields) size += name.size() + value.size() + 4;
  head.reserve(size);
  head.append(http10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  head.append(std::to_string(code));
  head.push_back(' ');
  head.append(StatusText(code));
  head.append("\r\n");
  const bool body_allowed = BodyAllowedForStatus(code);
  for (const auto& [name, value] : fields) {
    if (!IsToken(name)) continue;
    if (EqualsIgnoreCase(name, "Transfer-Encoding")) continue;
    if (EqualsIgnoreCase(name, "Connection")) {
      if (HasListToken(value, "close")) found.close_requested = true;
      continue;
    }
    if (EqualsIgnoreCase(name, "Content-Length")) {
      std::uint64_t n = 0;
      if (!body_allowed || found.declared_length >= 0 || !ParseContentLength(value, n)) continue;
      found.declared_length = static_cast<std::int64_t>(n);
    }
    if (EqualsIgnoreCase(name, "Date")) found.has_date = true;
    head.append(name);
    head.append(": ");
    std::size_t at = head.size();
    head.append(value);
    std::replace_if(
        head.begin() + static_cast<std::ptrdiff_t>(at), head.end(),
        [](char c) { return c == '\r' || c == '\n'; }, ' ');
    head.append("\r\n");
  }
  return found;
}

void AppendLayerFields(std::string& head, std::string_view date, const FramingChoice& choice,
                       bool close, bool http10) {
  if (!date.empty()) {
    head.append("Date: ");
    head.append(date);
    head.append("\r\n");
  }
  switch (choice.framing) {
    case ReplyFraming::kNone:
    case ReplyFraming::kClose:
      break;
    case ReplyFraming::kLength:
      head.append("Content-Length: ");
      head.append(std::to_string(choice.length));
      head.append("\r\n");
      break;
    case ReplyFraming::kChunked:
      head.append("Transfer-Encoding: chunked\r\n");
      break;
  }
  if (close) {
    head.append("Connection: close\r\n");
  } else if (http10) {
    head.append("Connection: keep-alive\r\n");
  }
  head.append("\r\n");
}

}  // namespace vellum::http
