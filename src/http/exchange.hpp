#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "http/reply_head.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"

namespace vellum::http {

/// Bytes of input a connection starts each request with; a larger head grows the buffer.
constexpr std::size_t kInitialInput = 4096;
/// A reply is held whole in this buffer until the handler finishes or writes more.
constexpr std::size_t kResponseBuffer = 2048;
/// The chunks of a chunked reply wait, framed, up to this many bytes in all, until the
/// handler returns, awaits anything but a write, or writes past it: a body written whole
/// before the handler returns leaves with its head and its last chunk in one write.
constexpr std::size_t kQueuedChunkBytes = 32 * 1024;

/// Where one reply stands; reset for every request.
struct ReplyState {
  int status = 200;
  bool wrote_header = false;  // the status is fixed and the head's first part built
  bool head_sent = false;     // the head left, or waits first in `Exchange::queued`
  bool has_date = false;      // the handler set its own Date field
  bool is_head = false;       // the request's method is HEAD: the body is counted, never sent
  bool chunked = false;
  bool close_after = false;
  bool linger = false;                // unread input may remain when the connection closes
  bool body_prepared = false;         // the request body has been skipped (or given up on)
  std::int64_t declared_length = -1;  // the handler's own Content-Length
  std::uint64_t body_written = 0;     // body bytes the handler wrote
  std::size_t buffered = 0;           // bytes of `Exchange::body` held back
  std::error_code failed;             // the socket failed; the connection ends
};

/// The state of one request and its reply. A connection holds one only while requests
/// flow; idle connections give it back to the thread's pool.
struct Exchange {
  Exchange();

  // Input: bytes [begin, end) of data are unread.
  std::unique_ptr<char[]> data;
  std::size_t capacity;
  std::size_t begin = 0;
  std::size_t end = 0;
  Request request;

  // Where the next request starts in data, once the body is accounted for, and bytes of it
  // that were read while skipping a chunked body.
  std::size_t next_begin = 0;
  std::string leftover;

  HeaderMap header;
  std::string head;  // status line and header fields, built at WriteHeader
  // The status line and handler fields of an earlier head, with what they were built from:
  // a reply with the same status and the same fields (most replies repeat the one before)
  // copies them instead of building them again.
  struct HeadPrefix {
    std::uint64_t version = 0;  // of the header map; 0: none kept
    std::size_t fields = 0;
    int code = 0;
    bool http10 = false;
    HandlerFields found;
    std::string text;
  } head_prefix;
  ReplyState reply;
  char body[kResponseBuffer];
  // Bytes of a chunked reply that are framed but not yet sent (the head among them while it
  // has not left); they leave before anything else of the reply.
  std::string queued;

  /// Gives back the storage of a large request's decoded path and of large reply fields,
  /// once the handler is done and the reply's head is built from them.
  void ReleaseLargeStorage();

  /// Forgets the previous reply; the header map and the head keep their storage.
  void StartReply() {
    header.Clear();
    head.clear();
    queued.clear();
    reply = ReplyState{};
  }
};

/// Exchanges of idle connections, kept per thread for the next busy one.
class ExchangePool {
 public:
  ExchangePool() = default;
  ExchangePool(const ExchangePool&) = delete;
  ExchangePool& operator=(const ExchangePool&) = delete;
  ~ExchangePool();

  Exchange* Acquire();
  /// Takes `e` back, shrinking what one large request grew.
  void Release(Exchange* e);

  /// The calling thread's pool.
  static ExchangePool& OfThisThread();

 private:
  static constexpr std::size_t kMaxPooled = 64;
  std::vector<Exchange*> free_;
};

struct ReturnToPool {
  void operator()(Exchange* e) const { ExchangePool::OfThisThread().Release(e); }
};
/// An exchange that goes back to the thread's pool when released.
using ExchangePtr = std::unique_ptr<Exchange, ReturnToPool>;

}  // namespace vellum::http
