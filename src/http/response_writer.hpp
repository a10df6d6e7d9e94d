#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <asio/awaitable.hpp>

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

/// Body bytes that live in a shared mapping of an open file, `fd` from `offset`. They are for
/// the kernel alone, which copies them from the file's pages when it takes a send: the file
/// may be truncated at any moment after its stat, and then a read of the vanished pages from
/// user space raises SIGBUS, which ends the process, whereas the kernel's copy only fails the
/// send (EFAULT, or a short count) and the reply ends short. (The rest of the page that holds
/// the new end is still mapped and reads as zeros: a file cut inside the page it sends comes
/// out at full length, padded.) So nothing in the process may ever read through `data`; it
/// only goes into sendmsg's iovecs.
struct MappedFileBytes {
  const void* data = nullptr;
  std::size_t size = 0;
  int fd = -1;
  std::int64_t offset = 0;
};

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
  /// Writes `count` bytes of the open file `fd` from `offset` as body bytes, by sendfile
  /// where the framing allows it. Returns the bytes actually sent.
  virtual asio::awaitable<WriteResult> WriteFile(int fd, std::int64_t offset,
                                                 std::int64_t count) = 0;
  /// Writes `bytes` as body bytes, handing their mapping to the kernel without reading it
  /// (see MappedFileBytes); a body cut short by the file ends with WriteError::kShortFile.
  /// A writer that cannot send them that way writes the same bytes of the file instead.
  virtual asio::awaitable<WriteResult> WriteMappedFile(const MappedFileBytes& bytes) {
    return WriteFile(bytes.fd, bytes.offset, static_cast<std::int64_t>(bytes.size));
  }
};

}  // namespace vellum::http

template <>
struct std::is_error_code_enum<vellum::http::WriteError> : std::true_type {};
