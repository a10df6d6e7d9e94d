#pragma once

#include <cstddef>
#include <string_view>

#include "http/request.hpp"

namespace vellum::http {

/// The most bytes of request line and header fields a connection may deliver for one head:
/// 1 MiB plus 4 KiB of slack.
constexpr std::size_t kMaxHeadBytes = 1'048'576 + 4'096;

/// Why a request head was refused; each selects one raw reply.
enum class HeadError {
  kTooLarge,
  kUnsupportedTransferEncoding,
  kUnsupportedVersion,
  kMissingHost,
  kMalformedHost,
  kBadHeaderName,
  kBadHeaderValue,
  kMalformed,
};

enum class ParseStatus { Complete, NeedMore, Invalid };

struct ParseResult {
  ParseStatus status = ParseStatus::NeedMore;
  std::size_t consumed = 0;                 // when Complete: bytes of the head, blank line included
  HeadError error = HeadError::kMalformed;  // when Invalid: selects the raw reply
};

/// Parses one request head from the start of `bytes` (pure, no I/O).
/// Complete: `consumed` bytes form the head, and `head` views into `bytes`.
/// NeedMore: call again with more bytes appended; nothing is kept between calls.
/// Invalid: `error` names the broken rule; a complete line that breaks one is reported at
/// once, and a head that cannot end within kMaxHeadBytes gives kTooLarge.
ParseResult ParseRequestHead(std::string_view bytes, Request& head);

/// The offset just past the blank line that ends the head, searching for line ends from
/// `from` on (an earlier search's stopping point); npos when the head is not complete.
/// Leading blank lines before the request line must have been skipped by the caller.
std::size_t FindHeadEnd(std::string_view bytes, std::size_t from);

/// The count of blank lines' bytes (CRLF or LF) at the start of `bytes`, which are ignored
/// before a request line.
std::size_t LeadingBlankLines(std::string_view bytes);

/// The reply written for a refused head, byte for byte; the connection closes after it.
std::string_view RawReply(HeadError error);

/// Whether `host` is acceptable as a Host header value: a name (an IP literal in matching
/// brackets, or a registered name or IPv4 address, possibly empty) and an optional ":" and
/// port of digits only.
bool IsValidHost(std::string_view host);
/// The length of the name part of a valid `host`; npos when `host` is not valid.
std::size_t HostNameEnd(std::string_view host);

}  // namespace vellum::http
