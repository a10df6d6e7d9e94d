#include "assets/serve_file_content.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "assets/byte_ranges.hpp"
#include "assets/extension_type_table.hpp"
#include "assets/kept_files.hpp"
#include "assets/multipart_layout.hpp"
#include "assets/preconditions.hpp"
#include "assets/sniff_content_type.hpp"
#include "http/file_stamp.hpp"
#include "http/http_date.hpp"
#include "text/decimal.hpp"

namespace vellum::assets {

namespace {

/// Bodies are copied in pieces of at most this size; a body that fits leaves in one write.
constexpr std::size_t kCopyChunk = 32 * 1024;

/// Reads up to `len` bytes at `offset`, stopping early only at the end of the file or on a
/// read error; returns what was read.
std::size_t ReadAt(int fd, char* buf, std::size_t len, std::int64_t offset) {
  std::size_t got = 0;
  while (got < len) {
    const ssize_t n = ::pread(fd, buf + got, len - got, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  return got;
}

std::string_view Extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

/// The request's first value of each header that conditional requests read.
ConditionalHeaders ReadConditionalHeaders(const http::Request& request) {
  ConditionalHeaders h;
  h.if_match = request.Header("If-Match");
  h.if_unmodified_since = request.Header("If-Unmodified-Since");
  h.if_none_match = request.Header("If-None-Match");
  h.if_modified_since = request.Header("If-Modified-Since");
  h.range = request.Header("Range");
  if (!h.range.empty()) h.if_range = request.Header("If-Range");
  return h;
}

/// The staging buffer of a multipart body, and of the bytes that sniffing reads; only as
/// large as the reply needs.
class BodyBuffer {
 public:
  /// At least `size` bytes (at most kCopyChunk); earlier contents are not kept.
  char* data(std::size_t size) {
    if (size > capacity_) {
      data_ = std::make_unique_for_overwrite<char[]>(size);
      capacity_ = size;
    }
    return data_.get();
  }

 private:
  std::unique_ptr<char[]> data_;
  std::size_t capacity_ = 0;
};

/// `count` as decimal text. A count equal to the one before on this thread (one file asked
/// for over and over) reuses its text. The view stays valid until the next call on the thread.
std::string_view CountText(std::int64_t count) {
  struct Cache {
    std::int64_t count = 0;
    std::size_t size = 1;
    char digits[1 + text::kMaxDecimalDigits] = {'0'};
  };
  thread_local Cache cache;
  if (count != cache.count) {
    char* at = cache.digits;
    if (count < 0) *at++ = '-';
    const std::uint64_t magnitude =
        count < 0 ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
    cache.size = static_cast<std::size_t>(text::WriteDecimal(at, magnitude) - cache.digits);
    cache.count = count;
  }
  return {cache.digits, cache.size};
}

/// Streams a multipart/byteranges body: the framing and the ranges' bytes are packed into the
/// buffer and sent whenever it fills, so the body is never held whole.
class MultipartCopy {
 public:
  MultipartCopy(server::Response& response, int fd, const http::FileStamp& stamp, char* buf)
      : response_(response), fd_(fd), stamp_(stamp), buf_(buf) {
    if (!stamp_.valid()) stamp_.Take(fd);
  }

  asio::awaitable<void> Run(std::string_view boundary, RangeReader ranges, std::int64_t size,
                            std::string_view type) {
    bool ok = true;
    ByteRange range;
    for (std::size_t i = 0; ok && ranges.Next(range); ++i) {
      ok = co_await Put(PartHeader(boundary, i, range, size, type));
      if (ok) ok = co_await PutFile(range.start, range.length);
    }
    if (ok) co_await Put(MultipartTrailer(boundary));
    // What was read before a failure still goes out; the body then ends short. The last bytes
    // (the trailer among them) go only while the file is as it was when the copy began: a
    // truncation meanwhile may have put bytes it never had into what was read.
    if (!stamp_.StillHolds(fd_, 0)) co_return;
    co_await Flush();
  }

 private:
  asio::awaitable<bool> Flush() {
    if (filled_ == 0) co_return true;
    const http::WriteResult r = co_await response_.WriteBody(std::string_view(buf_, filled_));
    const bool all = !r.error && r.written == filled_;
    filled_ = 0;
    co_return all;
  }

  asio::awaitable<bool> Put(std::string_view text) {
    while (!text.empty()) {
      if (filled_ == kCopyChunk && !co_await Flush()) co_return false;
      const std::size_t n = std::min(text.size(), kCopyChunk - filled_);
      std::copy_n(text.data(), n, buf_ + filled_);
      filled_ += n;
      text.remove_prefix(n);
    }
    co_return true;
  }

  asio::awaitable<bool> PutFile(std::int64_t offset, std::int64_t left) {
    while (left > 0) {
      if (filled_ == kCopyChunk && !co_await Flush()) co_return false;
      const std::size_t want =
          static_cast<std::size_t>(std::min(left, static_cast<std::int64_t>(kCopyChunk - filled_)));
      const std::size_t got = ReadAt(fd_, buf_ + filled_, want, offset);
      filled_ += got;
      offset += static_cast<std::int64_t>(got);
      left -= static_cast<std::int64_t>(got);
      if (got < want) co_return false;  // the file ended early or could not be read
    }
    co_return true;
  }

  server::Response& response_;
  int fd_;
  http::FileStamp stamp_;
  char* buf_;
  std::size_t filled_ = 0;
};

/// The whole file, read for this reply to be kept for later ones (see KeptFiles): only for a
/// kept file small enough and left alone long enough, and only when the file's status after
/// the read is still the reply's. Null otherwise, and then the caller takes the general path,
/// which reads the file afresh and answers a change as it does for any reply.
std::shared_ptr<const std::string> ReadToKeep(const FileContent& content, const KeptFile* entry,
                                              std::int64_t size) {
  if (entry == nullptr || size > KeptFiles::kMaxBytesSize || !KeptFiles::Settled(content.stamp)) {
    return nullptr;
  }
  auto bytes = std::make_shared<std::string>(static_cast<std::size_t>(size), '\0');
  if (ReadAt(content.fd, bytes->data(), bytes->size(), 0) != bytes->size() ||
      !content.stamp.StillHolds(content.fd, size)) {
    return nullptr;
  }
  if (KeptFiles::Settled(content.stamp)) KeptFiles::ForThread().KeepBytes(entry, bytes);
  return bytes;
}

/// Writes `body` of the file: from its kept bytes, or from a read of the whole file that is
/// kept for later replies, or else as the HTTP layer copies it from the file.
asio::awaitable<void> SendFileBody(server::Response& response, const http::Request& request,
                                   const FileContent& content, const KeptBody& kept, ByteRange body,
                                   std::int64_t size) {
  std::shared_ptr<const std::string> bytes = kept.bytes;
  if (!bytes && body.length == size && request.method == "GET") {
    bytes = ReadToKeep(content, kept.entry, size);
  }
  if (bytes && static_cast<std::int64_t>(bytes->size()) == size) {
    co_await response.WriteBody(std::string_view(*bytes).substr(
        static_cast<std::size_t>(body.start), static_cast<std::size_t>(body.length)));
    co_return;
  }
  // The HTTP layer copies the bytes and sees to it that a file that changes under the reply
  // never gives a complete one.
  co_await response.WriteFileBody(content.fd, body.start, body.length, content.stamp);
}

}  // namespace

asio::awaitable<void> WritePlainError(server::Response& response, std::string_view message,
                                      int status) {
  http::HeaderMap& header = response.Header();
  header.Set("Content-Type", "text/plain; charset=utf-8");
  header.Set("X-Content-Type-Options", "nosniff");
  response.WriteStatus(status);
  std::string body;
  body.reserve(message.size() + 1);
  body += message;
  body += '\n';
  co_await response.WriteBody(body);
}

asio::awaitable<void> ServeFileContent(server::Response& response, const http::Request& request,
                                       std::string_view name, ModTime mtime, FileContent content,
                                       KeptBody kept) {
  http::HeaderMap& header = response.Header();
  if (mtime.known()) header.Set("Last-Modified", http::CachedHttpDate(mtime.WholeSeconds()));

  const PreconditionResult pre = EvaluatePreconditions(ReadConditionalHeaders(request), mtime);
  switch (pre.outcome) {
    case PreconditionOutcome::PreconditionFailed:
      response.WriteStatus(412);
      co_return;
    case PreconditionOutcome::NotModified:
      response.WriteStatus(304);
      co_return;
    case PreconditionOutcome::Proceed:
      break;
  }

  BodyBuffer buffer;
  std::string_view type = TypeByExtension(Extension(name));
  if (type.empty() && kept.bytes) {
    type = SniffContentType(std::string_view(*kept.bytes).substr(0, kSniffLength));
  } else if (type.empty()) {
    char* const buf = buffer.data(kSniffLength);
    type = SniffContentType(std::string_view(buf, ReadAt(content.fd, buf, kSniffLength, 0)));
    if (!content.size && ::lseek(content.fd, 0, SEEK_SET) < 0) {
      co_await WritePlainError(response, "seeker can't seek", 500);
      co_return;
    }
  }
  header.Set("Content-Type", type);

  std::int64_t size = 0;
  if (content.size) {
    size = *content.size;
  } else {
    const off_t end = ::lseek(content.fd, 0, SEEK_END);
    if (end < 0 || ::lseek(content.fd, 0, SEEK_SET) < 0) {
      co_await WritePlainError(response, "seeker can't seek", 500);
      co_return;
    }
    size = end;
  }

  RangeResult ranges;
  if (!pre.range.empty()) ranges = ParseRanges(pre.range, size);
  switch (ranges.status) {
    case RangeStatus::Malformed:
      co_await WritePlainError(response, "invalid range", 416);
      co_return;
    case RangeStatus::NoOverlap:
      if (size == 0) break;
      header.Set("Content-Range", "bytes */" + std::to_string(size));
      co_await WritePlainError(response, "invalid range: failed to overlap", 416);
      co_return;
    case RangeStatus::Ranges:
      // Ranges that ask for more than the whole file are cheaper served as the whole file.
      if (ranges.longer_than_file) ranges.count = 0;
      break;
    case RangeStatus::None:
      break;
  }

  header.Set("Accept-Ranges", "bytes");
  if (ranges.count <= 1) {
    ByteRange body{0, size};
    if (ranges.count == 1) {
      body = ranges.first;
      header.Set("Content-Range", ContentRangeText(body, size));
    }
    header.Set("Content-Length", CountText(body.length));
    response.WriteStatus(ranges.count == 1 ? 206 : 200);
    if (body.length > 0) co_await SendFileBody(response, request, content, kept, body, size);
  } else {
    const std::string boundary = MakeBoundary();
    const std::string part_type(type);
    header.Set("Content-Type", "multipart/byteranges; boundary=" + boundary);
    header.Set("Content-Length",
               CountText(MultipartLength(boundary.size(), ranges.ranges, size, part_type)));
    response.WriteStatus(206);
    MultipartCopy copy(response, content.fd, content.stamp, buffer.data(kCopyChunk));
    co_await copy.Run(boundary, ranges.ranges, size, part_type);
  }
}

}  // namespace vellum::assets
