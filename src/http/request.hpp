#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/ascii.hpp"

namespace vellum::http {

/// Header names compare ASCII case-insensitively.
using text::EqualsIgnoreCase;

/// One header field of a request. Both views point into the connection's buffer and stay
/// valid until the next request head is read on that connection.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};

/// Reads the header fields of a parsed head one at a time, in the order received. The head
/// keeps no list of its fields: a head of a hundred thousand tiny fields costs only its bytes.
class FieldReader {
 public:
  /// `fields`: lines that the parser accepted, each "name:value" and ended by LF or CRLF.
  explicit FieldReader(std::string_view fields) : rest_(fields) {}
  /// The next field, its value without the blanks around it; false after the last.
  bool Next(HeaderField& field);

 private:
  std::string_view rest_;
};

/// How the request's body is delimited.
enum class BodyFraming { kNone, kLength, kChunked };

/// The request fields that vellum reads: their first values are found while the head is
/// parsed, so looking them up costs nothing. Any other name is found again in the head.
enum class KnownField : std::uint8_t {
  kIfMatch,
  kIfNoneMatch,
  kIfModifiedSince,
  kIfUnmodifiedSince,
  kIfRange,
  kRange,
  kUserAgent,
  kXRequestId,
  kXForwardedFor,
  kXRealIp,
  kCount,
};

struct ParseResult;

/// A parsed request as the HTTP layer hands it to `Dispatch`. Views point into the
/// connection's buffer (or into `decoded_path_storage`) and live until the reply is finished.
/// A Request is filled in place and never moved while its views are in use.
struct Request {
  std::string_view method;     // case-sensitive token
  std::string_view target;     // the request target exactly as received
  std::string_view path;       // the decoded path
  std::string_view raw_path;   // as received, only when it differs from the canonical encoding
  std::string_view raw_query;  // after '?', without it; empty when absent
  std::string_view host;       // the authority of an absolute-form target, else the Host header
  std::string_view proto;      // "HTTP/1.1", as received
  int major = 1;
  int minor = 1;
  std::string_view remote_addr;     // peer as "ip:port" (dotted decimal for IPv4-mapped peers)
  std::string_view content_length;  // the Content-Length value as received (digits only);
                                    // empty when absent or when the body is chunked

  // How the connection frames this exchange; set by the parser.
  BodyFraming body_framing = BodyFraming::kNone;
  std::uint64_t body_length = 0;      // for kLength
  bool close_requested = false;       // "Connection: close", or framing that cannot be trusted
  bool keep_alive_requested = false;  // "Connection: keep-alive" (matters for HTTP/1.0)
  bool expect_continue = false;       // "Expect: 100-continue"
  bool expect_unsupported = false;    // any other Expect value: answered 417
  bool options_asterisk = false;      // "OPTIONS *": answered by the layer itself

  /// The first value of the named header, compared case-insensitively; empty when absent.
  std::string_view Header(std::string_view name) const {
    // Inline, so that a known name written in the call is resolved where it is compiled.
    if (const std::size_t slot = KnownSlot(name); slot != kUnknownSlot) return known_[slot];
    return FindOther(name).value_or(std::string_view());
  }
  /// Whether the request carries the named header at all.
  bool HasHeader(std::string_view name) const {
    if (const std::size_t slot = KnownSlot(name); slot != kUnknownSlot) {
      return known_[slot].data() != nullptr;
    }
    return FindOther(name).has_value();
  }

  /// The header lines as received, each with its line end.
  std::string_view fields() const { return fields_; }
  /// Takes header lines that passed the parser's checks (for requests made without it).
  void SetFields(std::string_view fields);

  /// Returns every member to its initial state, keeping allocated capacity.
  void Clear();

  std::string decoded_path_storage;  // owns `path` when decoding changed it

 private:
  friend ParseResult ParseRequestHead(std::string_view bytes, Request& head);
  static constexpr std::size_t kUnknownSlot = static_cast<std::size_t>(KnownField::kCount);
  // The slot of a known field's name, or kUnknownSlot; the length picks the candidate.
  static constexpr std::size_t KnownSlot(std::string_view name) {
    const auto is = [&](std::string_view known, KnownField field) {
      return EqualsIgnoreCase(name, known) ? static_cast<std::size_t>(field) : kUnknownSlot;
    };
    // Every known name begins with one of four letters; most fields of a head do not.
    if (name.empty()) return kUnknownSlot;
    switch (name.front() | 0x20) {
      case 'i':
      case 'r':
      case 'u':
      case 'x':
        break;
      default:
        return kUnknownSlot;
    }
    switch (name.size()) {
      case 5:
        return is("Range", KnownField::kRange);
      case 8:
        if (const std::size_t slot = is("If-Match", KnownField::kIfMatch); slot != kUnknownSlot) {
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
        return kUnknownSlot;
    }
  }
  // The first value of a field that is not a known one, when there is one.
  std::optional<std::string_view> FindOther(std::string_view name) const;
  // Keeps the first value of a field that vellum reads.
  void NoteField(std::string_view name, std::string_view value);

  std::string_view fields_;
  // The first value of each known field; a null view when the field is absent.
  std::array<std::string_view, static_cast<std::size_t>(KnownField::kCount)> known_{};
  // One bit per slot of known_ that holds a value, so that Clear resets only those.
  std::uint16_t known_set_ = 0;
  static_assert(static_cast<std::size_t>(KnownField::kCount) <= 16);
};

}  // namespace vellum::http
