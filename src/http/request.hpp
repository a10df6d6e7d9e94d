#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vellum::http {

/// One header field of a request. Both views point into the connection's buffer and stay
/// valid until the next request head is read on that connection.
struct HeaderField {
  std::string_view name;
  std::string_view value;
};

/// A parsed request as the HTTP layer hands it to `Dispatch`. Views point into the
/// connection's buffer (or into `decoded_path_storage`) and live until the reply is finished.
struct Request {
  std::string_view method;     // case-sensitive token
  std::string_view target;     // the request target exactly as received
  std::string_view path;       // the decoded path
  std::string_view raw_path;   // as received, only when it differs from the canonical encoding
  std::string_view raw_query;  // after '?', without it; empty when absent
  std::string_view host;       // Host header, or the authority of an absolute-form target
  std::string_view proto;      // "HTTP/1.1", as received
  int major = 1;
  int minor = 1;
  std::vector<HeaderField> headers;  // in the order received
  std::string_view remote_addr;      // peer as "ip:port" (dotted decimal for IPv4-mapped peers)
  std::string_view content_length;   // the Content-Length value as received; empty when absent

  /// The first value of the named header, compared case-insensitively; empty when absent.
  std::string_view Header(std::string_view name) const;
  /// Whether the request carries the named header at all.
  bool HasHeader(std::string_view name) const;

  std::string decoded_path_storage;  // owns `path` when decoding changed it
};

}  // namespace vellum::http
