#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <asio/awaitable.hpp>

#include "assets/kept_files.hpp"
#include "assets/mod_time.hpp"
#include "http/request.hpp"
#include "server/request_context.hpp"

namespace vellum::assets {

/// The file behind a file response. `fd` stays owned by the caller and must stay open until
/// ServeFileContent returns.
struct FileContent {
  int fd = -1;
  /// The size as fstat reported it; when unknown it is found by seeking to the end.
  std::optional<std::int64_t> size;
  /// The file's status as the caller took it for this reply, if it did.
  http::FileStamp stamp;
};

/// Writes the whole response for one GET of an open file named `name` (only its extension
/// matters): Last-Modified, the conditional requests (304, 412), the content type, byte
/// ranges (206 single or multipart, 416) and the body. Errors of its own are answered here
/// with short plain-text replies; a failure while the body is copied only cuts the body short.
/// A file kept by KeptFiles comes with `kept`: a full or single-range body is sent from its
/// bytes, read for nothing; without bytes, a full GET's read may be kept for later replies.
asio::awaitable<void> ServeFileContent(server::Response& response, const http::Request& request,
                                       std::string_view name, ModTime mtime, FileContent content,
                                       KeptBody kept = {});

/// Replies `status` with `message` and a line feed as plain text (not to be sniffed). Headers
/// set before stay.
asio::awaitable<void> WritePlainError(server::Response& response, std::string_view message,
                                      int status);

}  // namespace vellum::assets
