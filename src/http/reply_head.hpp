#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "http/response_writer.hpp"

namespace vellum::http {

/// How a reply's body is delimited on the wire.
enum class ReplyFraming {
  kNone,     // no framing field: no body, or the handler's own Content-Length delimits it
  kLength,   // a Content-Length field that the layer adds
  kChunked,  // "Transfer-Encoding: chunked"
  kClose,    // the body ends where the connection closes
};

/// What the layer knows of a reply at the moment its head must leave.
struct ReplyFacts {
  int status = 200;
  bool head_method = false;           // HEAD: the body is counted, never sent
  bool http10 = false;                // the request was HTTP/1.0
  std::int64_t declared_length = -1;  // the handler's own Content-Length; -1 when none
  std::uint64_t held = 0;             // body bytes held back, not yet sent
  std::uint64_t written = 0;          // body bytes the handler wrote so far
  bool finished = false;              // the handler returned: nothing more will be written
};

/// The framing chosen for a reply, and whether the connection must close after it.
struct FramingChoice {
  ReplyFraming framing = ReplyFraming::kNone;
  std::uint64_t length = 0;  // for kLength
  bool close = false;

  bool operator==(const FramingChoice&) const = default;
};

/// Which framing a reply gets. A finished reply whose body was held whole gets its length;
/// a reply that streams is chunked for HTTP/1.1 and close-delimited for HTTP/1.0, unless
/// the handler's Content-Length delimits it; a body shorter than that Content-Length
/// closes the connection, since the peer would wait for bytes that never come.
/// `held_limit` is the most a HEAD reply may count and still be given its length.
FramingChoice ChooseFraming(const ReplyFacts& facts, std::uint64_t held_limit);

/// What the handler's header fields tell the layer.
struct HandlerFields {
  std::int64_t declared_length = -1;  // the first usable Content-Length; -1 when none
  bool close_requested = false;       // a "close" token in a Connection field
  bool has_date = false;              // a Date field of the handler's own

  bool operator==(const HandlerFields&) const = default;
};

/// Appends the status line and the handler's fields to `head`. Left out: fields whose name
/// is not a token, Transfer-Encoding and Connection (the layer frames the reply and says
/// whether the connection stays), and a Content-Length that is not a number, repeats one,
/// or comes with a status that allows no body. Line breaks in values become spaces, since
/// they would start a new field. A code outside 100..999 must have been mapped already.
HandlerFields AppendStatusAndFields(std::string& head, int code, bool http10,
                                    std::span<const HeaderMap::Field> fields);

/// Appends the fields the layer adds and the blank line that ends the head: Date (when
/// `date` is not empty), the framing field, and Connection ("close" when `close`, else
/// "keep-alive" for HTTP/1.0, which would close otherwise).
void AppendLayerFields(std::string& head, std::string_view date, const FramingChoice& choice,
                       bool close, bool http10);

}  // namespace vellum::http
