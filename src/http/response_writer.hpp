#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <asio/awaitable.hpp>

#include "http/file_stamp.hpp"

#include "http/header_map.hpp"

namespace vellum::http {

/// What a write accepted: the bytes taken and the socket's error, if any.
struct WriteResult {
  std::uint64_t written = 0;
  std::error_code error;
};

/// Failures of the writer itself (as opposed to the socket's).
enum class WriteError {
  kBodyNotAllowed = 1,     // the status or the request method allows no body
  kContentLengthExceeded,  // more body than the handler's own Content-Length
  kShortFile,              // the file ended before the requested count
  kConnectionFailed,       // an earlier write on this connection failed
};
const std::error_category& WriteErrorCategory();
std::error_code make_error_code(WriteError e);

/// The HTTP layer's side of one response. The layer frames the body itself: a body of at
/// most 2048 bytes written by a finished handler gets Content-Length; a longer one is sent
/// chunked (HTTP/1.1) or close-delimited (HTTP/1.0) unless the handler set Content-Length.
class ResponseWriter {
 public:
  virtual ~ResponseWriter() = default;

  /// The header map; changes after `WriteHeader` do not reach the peer.
  virtual HeaderMap& Header() = 0;
  /// Hands the status to the layer. Only the first call counts.
  virtual void WriteHeader(int code) = 0;
  /// Writes body bytes (after an implicit 200 status if none was handed over).
  virtual asio::awaitable<WriteResult> Write(std::string_view bytes) = 0;
  /// Writes `count` bytes of the open file `fd` from `offset` as body bytes, copied as they
  /// are read. A reply that the file cannot complete with its own bytes (it ends early, or
  /// changes under the reply) is never completed: the layer resets the connection and the
  /// result is WriteError::kShortFile. Returns the bytes the layer took.
  /// `stamp` is the file's status as the caller took it for this reply, if it did; the
  /// layer takes one itself otherwise.
  virtual asio::awaitable<WriteResult> WriteFile(int fd, std::int64_t offset, std::int64_t count,
                                                 const FileStamp& stamp) = 0;
};

}  // namespace vellum::http

template <>
struct std::is_error_code_enum<vellum::http::WriteError> : std::true_type {};
