#include "http/connection.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <asio/buffer.hpp>
#include <asio/co_spawn.hpp>
#include <asio/post.hpp>

#include "http/chunked_body.hpp"
#include "http/connection_socket.hpp"
#include "http/event_loop.hpp"
#include "http/exchange.hpp"
#include "http/file_stamp.hpp"
#include "http/http_date.hpp"
#include "http/reply_head.hpp"
#include "http/request_parser.hpp"
#include "http/socket_address.hpp"
#include "http/status_text.hpp"
#include "text/fast_paths.hpp"
#include "text/stack_trace.hpp"

namespace vellum::http {
namespace {

constexpr std::uint64_t kDiscardBudget = 256 * 1024;
constexpr std::uint64_t kOptionsDiscardBudget = 4096;
// File bodies are copied through a buffer of this size, which stays in the cache between
// the read and the send: 128 KiB pieces cost a 1 MiB reply about a sixth more CPU. Sending
// all but the last piece straight from a mapping of the file (a map and an unmap per reply)
// also cost more CPU at 1 MiB, at half the rate; at 64 MiB it saved a tenth of the CPU in
// one set of rounds and nothing in another, with gigabytes of mapped pages counted resident.
constexpr std::size_t kFileChunk = 32 * 1024;
constexpr std::string_view kLastChunk = "0\r\n\r\n";

// Writes the chunk-size line of a chunk of `size` bytes into `line`; returns its length.
std::size_t ChunkSizeLine(std::size_t size, char (&line)[24]) {
  return static_cast<std::size_t>(std::snprintf(line, sizeof line, "%zx\r\n", size));
}

constexpr std::size_t kCoroutineWaitLimit = 256;

class Connection final : public ResponseWriter {
 public:
  Connection(asio::io_context& context, int fd, std::string peer,
             const ConnectionSettings& settings, ConnectionSlot slot)
      : context_(context),
        socket_(fd),
        settings_(settings),
        peer_(std::move(peer)),
        slot_(slot.loop() != nullptr ? std::move(slot) : ConnectionSlot(EventLoop::ForThread())) {}
  ~Connection() override {
    if (alive_) *alive_ = false;
    socket_.Close();
  }

  /// Starts serving; `self` owns this connection, which ends when the peer leaves.
  void Start(std::unique_ptr<Connection> self);

  HeaderMap& Header() override { return ex_->header; }
  void WriteHeader(int code) override;
  asio::awaitable<WriteResult> Write(std::string_view bytes) override;
  asio::awaitable<WriteResult> WriteFile(int fd, std::int64_t offset, std::int64_t count,
                                         const FileStamp& stamp) override;

 private:
  // How skipping the request body ended.
  enum class Discarded { kAll, kGaveUp, kPeerFailed };

  void WaitForRequest(std::unique_ptr<Connection> self);
  // Reads what has arrived and serves it, or waits for the next request when nothing has.
  void Serve(std::unique_ptr<Connection> self);
  // Serves buffered requests; true when the input ran dry and the connection stays open.
  asio::awaitable<bool> Run();
  // Reads what the socket holds into an empty exchange; false when the peer has left.
  bool ReadAvailable();
  // The unread input after any blank lines, which are dropped; a view of at most one head.
  std::string_view UnreadHead();
  // Parses the buffered head when it is complete (or cannot be); false when more must be read.
  bool ParseBufferedHead(ParseResult& r);
  asio::awaitable<ParseResult> ReadHead();
  asio::awaitable<void> RejectHead(HeadError error);
  // Sets up the reply to the parsed head of `head_bytes`; false when the layer answers it
  // itself and the handlers are not called.
  bool StartReply(std::size_t head_bytes);
  // Moves on to the next request after a reply that keeps the connection.
  void NextRequest();
  // Finishes the reply as far as that needs no waiting, which is nearly always: true when it
  // is done. Otherwise FinishRest(sent) awaits what is left: the end of a chunked body, a
  // request body to skip before the head, or the held reply's bytes after `sent`.
  bool FinishNow(std::size_t& sent);
  asio::awaitable<void> FinishRest(std::size_t sent);
  // Builds the held reply's head and sends as much of it as the socket takes.
  std::size_t SendHeldReply(std::error_code& ec);
  std::array<asio::const_buffer, 2> HeldReply() const {
    return {asio::buffer(ex_->head), asio::buffer(ex_->body, ex_->reply.buffered)};
  }
  // Whether a request body remains to be skipped (or given up on) before the next request.
  bool RequestBodyUnread() const {
    return ex_->request.body_framing != BodyFraming::kNone && !ex_->reply.body_prepared;
  }
  // Skips the unread request body, within budget, so that the connection can carry the
  // next request; otherwise marks the connection to close after the reply.
  asio::awaitable<void> SkipRequestBody();
  asio::awaitable<Discarded> DiscardBody();
  asio::awaitable<WriteResult> SendBody(std::string_view bytes);
  // Frames the held bytes and `bytes` as one chunk behind the queued ones, when the reply is
  // chunked and the queue stays within kQueuedChunkBytes; false when SendBody must send them
  // (and the queue) now. Building the head here puts it first in the queue.
  bool QueueChunk(std::string_view bytes);
  // Sends the queued bytes once the coroutine yields with them still queued: a handler that
  // awaits anything but a write must not hold back what it wrote.
  void SendQueuedOnYield();
  void SendQueuedNow();
  // Sends the queued bytes, waiting for the socket as needed.
  asio::awaitable<void> SendQueued();
  // Bytes that a waiting send takes from the queue, so that nothing sends them twice; the
  // storage goes back to the queue afterwards.
  std::string TakeQueued() { return std::exchange(ex_->queued, std::string()); }
  void ReturnQueued(std::string&& storage) {
    storage.clear();
    ex_->queued = std::move(storage);
  }
  // `queued` and the last chunk, which end a chunked body.
  static std::array<asio::const_buffer, 2> LastChunks(const std::string& queued) {
    return {asio::buffer(queued), asio::buffer(kLastChunk)};
  }
  asio::awaitable<WriteResult> CopyFile(int fd, std::int64_t offset, std::int64_t count,
                                        const FileStamp& stamp);
  // Ends the reply unfinished: the connection is reset instead of closed.
  void ResetForChangedFile();
  // The framing that the reply gets if its head leaves now; `finished` when the handler has
  // returned.
  FramingChoice Framing(bool finished) const;
  // Adds the layer's fields to the head, choosing the framing.
  void CompleteHead(bool finished);
  void ReportPanic(const std::exception_ptr& failure);
  bool Http10() const { return ex_->request.major == 1 && ex_->request.minor == 0; }

  asio::io_context& context_;
  ConnectionSocket socket_;
  const ConnectionSettings& settings_;
  std::string peer_;
  ExchangePtr ex_;
  // False once the connection is gone, for the sends posted by SendQueuedOnYield; made by the
  // first of them.
  std::shared_ptr<bool> alive_;
  // Counts the connection in its worker's loop while it lives (the socket is closed first).
  ConnectionSlot slot_;
};

void Connection::Start(std::unique_ptr<Connection> self) {
  // A socket that cannot be watched cannot be served.
  if (!socket_.Attach()) return;
  // A new connection's first request is often here already: reading it at once saves the
  // socket's registration and a wait for its event, and a connection that is served whole
  // right away never enters the event set at all.
  Serve(std::move(self));
}

// An idle connection is only its socket, this object and one pending wait: the coroutine
// and every per-request buffer are gone until the next request arrives. The handlers own
// the connection, so that it also goes when its io_context is destroyed with them.
void Connection::WaitForRequest(std::unique_ptr<Connection> self) {
  ex_.reset();
  socket_.OnReadable([self = std::move(self)]() mutable {
    Connection& c = *self;
    c.Serve(std::move(self));
  });
}

void Connection::Serve(std::unique_ptr<Connection> self) {
  if (!ReadAvailable()) return;
  if (ex_->end == 0) {
    WaitForRequest(std::move(self));
    return;
  }
  asio::co_spawn(context_, Run(),
                 [self = std::move(self)](const std::exception_ptr& failure, bool idle) mutable {
                   if (idle && !failure) {
                     Connection& c = *self;
                     c.WaitForRequest(std::move(self));
                   }
                 });
}

asio::awaitable<bool> Connection::Run() {
  for (;;) {
    if (ex_->begin == ex_->end) {
      // Waiting inside the coroutine is cheaper in time, waiting without it cheaper in
      // memory (a waiting coroutine keeps about 1.5 KiB of frames, even without its
      // exchange); the second wins once a thread holds many connections.
      if (slot_.loop() != nullptr && slot_.loop()->connections() > kCoroutineWaitLimit) {
        ex_.reset();
        co_return true;
      }
      // The socket is read once the worker's event set says that input arrived: a reply
      // is seldom answered before it has left, so a read straight away would find nothing.
      // Meanwhile the exchange and its buffers go back to the thread's pool.
      if (!socket_.readable()) {
        ex_.reset();
        co_await socket_.WaitReadable();
        ex_.reset(ExchangePool::OfThisThread().Acquire());
      } else if (ex_->capacity != kInitialInput) {
        ex_.reset(ExchangePool::OfThisThread().Acquire());  // a large head's buffer goes back
      }
      ex_->begin = ex_->end = 0;
      // What has arrived is read at once; only an empty socket needs ReadSome's wait.
      std::size_t n = 0;
      std::error_code ec;
      const ReadOutcome got = socket_.readable()
                                  ? socket_.ReadNow(ex_->data.get(), ex_->capacity, n, ec)
                                  : ReadOutcome::kEmpty;
      if (got == ReadOutcome::kEnd) co_return false;
      if (got == ReadOutcome::kEmpty) {
        std::tie(ec, n) = co_await socket_.ReadSome(ex_->data.get(), ex_->capacity);
        if (ec || n == 0) co_return false;
      }
      ex_->end = n;
      continue;
    }
    // The steps of one exchange that need no waiting run outside nested coroutines: each
    // costs a frame and a round through the executor.
    ParseResult r;
    if (!ParseBufferedHead(r)) r = co_await ReadHead();
    if (r.status == ParseStatus::NeedMore) co_return false;  // the peer left mid-head
    if (r.status == ParseStatus::Invalid) {
      co_await RejectHead(r.error);
      co_return false;
    }
    if (StartReply(r.consumed)) {
      std::exception_ptr failure;
      try {
        co_await settings_.dispatch(ex_->request, *this);
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        ReportPanic(failure);
        // What the handler wrote before it failed leaves as it would have unqueued; the
        // reply stays unfinished.
        co_await SendQueued();
        co_return false;
      }
    }
    std::size_t sent = 0;
    if (!FinishNow(sent)) co_await FinishRest(sent);
    const ReplyState& reply = ex_->reply;
    if (reply.failed) co_return false;
    if (reply.close_after) {
      co_await socket_.CloseGracefully(reply.linger || ex_->end > ex_->next_begin);
      co_return false;
    }
    NextRequest();
  }
}

bool Connection::ReadAvailable() {
  if (!ex_) ex_.reset(ExchangePool::OfThisThread().Acquire());
  ex_->begin = ex_->end = 0;
  std::size_t n = 0;
  std::error_code ec;
  const ReadOutcome got = socket_.ReadNow(ex_->data.get(), ex_->capacity, n, ec);
  if (got == ReadOutcome::kEnd) return false;
  ex_->end = n;
  return true;
}

std::string_view Connection::UnreadHead() {
  Exchange& ex = *ex_;
  std::string_view unread(ex.data.get() + ex.begin, ex.end - ex.begin);
  const std::size_t blank = LeadingBlankLines(unread);
  ex.begin += blank;
  return unread.substr(blank, kMaxHeadBytes);
}

bool Connection::ParseBufferedHead(ParseResult& r) {
  const std::string_view view = UnreadHead();
  if (view.empty()) return false;
  // Parsed at once, as nearly every head arrives whole; any other outcome counts only once
  // the head is complete (or cannot be), as in ReadHead.
  r = ParseRequestHead(view, ex_->request);
  if (r.status == ParseStatus::Complete) return true;
  return FindHeadEnd(view, 0) != std::string_view::npos || view.size() >= kMaxHeadBytes;
}

asio::awaitable<ParseResult> Connection::ReadHead() {
  Exchange& ex = *ex_;
  std::size_t scanned = 0;
  bool first_line_checked = false;
  for (;;) {
    const std::size_t begin = ex.begin;
    std::string_view view = UnreadHead();
    if (ex.begin != begin) scanned = 0;
    if (!view.empty()) {
      // The parser runs once the head is complete (or cannot be), and once early for the
      // request line, so a slow sender never makes it rescan the same bytes.
      if (FindHeadEnd(view, scanned) != std::string_view::npos || view.size() >= kMaxHeadBytes) {
        co_return ParseRequestHead(view, ex.request);
      }
      if (!first_line_checked && view.find('\n', scanned) != std::string_view::npos) {
        first_line_checked = true;
        ParseResult r = ParseRequestHead(view, ex.request);
        if (r.status == ParseStatus::Invalid) co_return r;
      }
      scanned = view.size();
    }
    if (ex.end == ex.capacity) {
      if (ex.begin > 0) {
        std::memmove(ex.data.get(), ex.data.get() + ex.begin, ex.end - ex.begin);
        ex.end -= ex.begin;
        ex.begin = 0;
      } else {
        std::size_t grown = std::min(ex.capacity * 2, kMaxHeadBytes);
        auto bigger = std::make_unique_for_overwrite<char[]>(grown);
        std::memcpy(bigger.get(), ex.data.get(), ex.end);
        ex.data = std::move(bigger);
        ex.capacity = grown;
      }
    }
    auto [ec, n] = co_await socket_.ReadSome(ex.data.get() + ex.end, ex.capacity - ex.end);
    if (ec) co_return ParseResult{};
    ex.end += n;
  }
}

asio::awaitable<void> Connection::RejectHead(HeadError error) {
  std::string_view reply = RawReply(error);
  auto [ec, n] = co_await socket_.Send(std::array{asio::buffer(reply)});
  (void)n;
  if (ec) co_return;
  // The rest of a refused head may still be arriving; lingering keeps the reply readable.
  co_await socket_.CloseGracefully(true);
}

bool Connection::StartReply(std::size_t head_bytes) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  Request& req = ex.request;
  req.remote_addr = peer_;
  ex.StartReply();
  ex.next_begin = ex.begin + head_bytes;
  reply.is_head = req.method == "HEAD";
  // HTTP/1.0 keeps the connection only on request; the HTTP/2 preface never continues; after
  // a refused expectation, nobody knows whether the client still sends its body.
  reply.close_after = req.close_requested || req.major != 1 ||
                      (Http10() && !req.keep_alive_requested) || req.expect_unsupported;

  if (req.expect_unsupported) {
    WriteHeader(417);
  } else if (req.options_asterisk) {
    ex.header.Set("Content-Length", "0");
    WriteHeader(200);
  } else if (!settings_.dispatch) {
    WriteHeader(404);
  } else {
    return true;
  }
  return false;
}

void Connection::NextRequest() {
  Exchange& ex = *ex_;
  ex.begin = ex.next_begin;
  if (!ex.leftover.empty()) {
    // Only read while skipping a body that consumed all buffered input.
    if (ex.leftover.size() > ex.capacity) {
      ex.data = std::make_unique_for_overwrite<char[]>(ex.leftover.size());
      ex.capacity = ex.leftover.size();
    }
    std::memcpy(ex.data.get(), ex.leftover.data(), ex.leftover.size());
    ex.begin = 0;
    ex.end = ex.leftover.size();
    ex.leftover.clear();
  }
}

void Connection::ReportPanic(const std::exception_ptr& failure) {
  std::string what = "unknown exception";
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    what = e.what();
  } catch (...) {
  }
  if (!settings_.error_log) return;
  std::string message = "http: panic serving " + peer_ + ": " + what + "\n" + text::StackTrace();
  settings_.error_log(message);
}

void Connection::WriteHeader(int code) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  if (reply.wrote_header) return;
  if (code < 100 || code > 999) code = 500;
  reply.wrote_header = true;
  reply.status = code;
  // The head is fixed now, so later changes to the header map do not reach the peer.
  Exchange::HeadPrefix& prefix = ex.head_prefix;
  const bool http10 = Http10();
  const std::span<const HeaderMap::Field> fields = ex.header.fields();
  HandlerFields found;
  if (prefix.version == ex.header.version() && prefix.fields == fields.size() &&
      prefix.code == code && prefix.http10 == http10) {
    ex.head.append(prefix.text);
    found = prefix.found;
  } else {
    const std::size_t start = ex.head.size();
    found = AppendStatusAndFields(ex.head, code, http10, fields);
    // Only the usual small prefix is kept; a large one would stay pinned to the exchange.
    constexpr std::size_t kMostKept = 1024;
    if (ex.head.size() - start <= kMostKept) {
      prefix.version = ex.header.version();
      prefix.fields = fields.size();
      prefix.code = code;
      prefix.http10 = http10;
      prefix.found = found;
      prefix.text.assign(ex.head, start);
    } else {
      prefix = Exchange::HeadPrefix();
    }
  }
  reply.declared_length = found.declared_length;
  reply.has_date = found.has_date;
  if (found.close_requested) reply.close_after = true;
}

FramingChoice Connection::Framing(bool finished) const {
  const ReplyState& reply = ex_->reply;
  const ReplyFacts facts{.status = reply.status,
                         .head_method = reply.is_head,
                         .http10 = Http10(),
                         .declared_length = reply.declared_length,
                         .held = reply.buffered,
                         .written = reply.body_written,
                         .finished = finished};
  return ChooseFraming(facts, kResponseBuffer);
}

void Connection::CompleteHead(bool finished) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  const FramingChoice choice = Framing(finished);
  if (choice.close) reply.close_after = true;
  reply.chunked = choice.framing == ReplyFraming::kChunked;
  AppendLayerFields(ex.head, reply.has_date ? std::string_view() : CurrentHttpDate(), choice,
                    reply.close_after, Http10());
}

bool Connection::FinishNow(std::size_t& sent) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  sent = 0;
  if (reply.failed) return true;
  if (!reply.wrote_header) WriteHeader(200);
  if (reply.head_sent) {
    if (reply.chunked) {
      // The last chunk joins what is queued: a body written whole leaves in this one write.
      std::error_code ec;
      sent = socket_.TrySend(LastChunks(ex.queued), ec, reply.close_after);
      if (!ec && sent < asio::buffer_size(LastChunks(ex.queued))) return false;
      ex.queued.clear();
      if (ec) reply.failed = ec;
      return true;
    }
    if (reply.declared_length >= 0 &&
        reply.body_written < static_cast<std::uint64_t>(reply.declared_length)) {
      reply.close_after = true;  // the peer waits for bytes that never come
    }
    return true;
  }
  if (RequestBodyUnread()) return false;
  ex.ReleaseLargeStorage();  // as in FinishRest
  std::error_code ec;
  sent = SendHeldReply(ec);
  if (!ec && sent < asio::buffer_size(HeldReply())) return false;
  reply.buffered = 0;
  if (ec) reply.failed = ec;
  return true;
}

asio::awaitable<void> Connection::FinishRest(std::size_t sent) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  if (!reply.head_sent) {
    // Waiting for the request's body may last as long as the client likes; the handler is
    // done and the head is built, so what only they needed goes first.
    ex.ReleaseLargeStorage();
    co_await SkipRequestBody();
    std::error_code ec;
    sent = SendHeldReply(ec);
    if (ec) {
      reply.buffered = 0;
      reply.failed = ec;
      co_return;
    }
  } else if (reply.chunked) {
    std::string queued = TakeQueued();
    auto [ec, n] = co_await socket_.SendRest(LastChunks(queued), sent);
    (void)n;
    ReturnQueued(std::move(queued));
    if (ec) reply.failed = ec;
    co_return;
  }
  // The reply usually leaves whole at once; only a remainder waits for the socket.
  std::error_code ec;
  if (sent < asio::buffer_size(HeldReply()))
    ec = (co_await socket_.SendRest(HeldReply(), sent)).first;
  reply.buffered = 0;
  if (ec) reply.failed = ec;
}

std::size_t Connection::SendHeldReply(std::error_code& ec) {
  CompleteHead(true);
  ex_->reply.head_sent = true;
  return socket_.TrySend(HeldReply(), ec, ex_->reply.close_after);
}

asio::awaitable<void> Connection::SkipRequestBody() {
  ReplyState& reply = ex_->reply;
  if (ex_->request.body_framing == BodyFraming::kNone || reply.body_prepared) co_return;
  reply.body_prepared = true;
  if (reply.close_after) {
    reply.linger = true;
    co_return;
  }
  switch (co_await DiscardBody()) {
    case Discarded::kAll:
      break;
    case Discarded::kGaveUp:
      reply.close_after = reply.linger = true;
      break;
    case Discarded::kPeerFailed:
      reply.close_after = true;
      break;
  }
}

asio::awaitable<Connection::Discarded> Connection::DiscardBody() {
  Exchange& ex = *ex_;
  const Request& req = ex.request;
  const std::uint64_t budget = req.options_asterisk ? kOptionsDiscardBudget : kDiscardBudget;
  std::array<char, 16384> scratch;
  if (req.body_framing == BodyFraming::kLength) {
    std::uint64_t in_buffer = std::min<std::uint64_t>(ex.end - ex.next_begin, req.body_length);
    ex.next_begin += in_buffer;
    std::uint64_t remaining = req.body_length - in_buffer;
    if (remaining == 0) co_return Discarded::kAll;
    // A client that waits for "100 Continue" sends nothing more: nobody reads its body.
    if (req.expect_continue || req.body_length > budget) co_return Discarded::kGaveUp;
    while (remaining > 0) {
      auto [ec, n] = co_await socket_.ReadSome(
          scratch.data(),
          static_cast<std::size_t>(std::min<std::uint64_t>(remaining, scratch.size())));
      if (ec) co_return Discarded::kPeerFailed;
      remaining -= n;
    }
    co_return Discarded::kAll;
  }
  ChunkedBodySkipper skipper;
  ex.next_begin +=
      skipper.Feed(std::string_view(ex.data.get() + ex.next_begin, ex.end - ex.next_begin));
  for (;;) {
    if (skipper.done()) co_return Discarded::kAll;
    if (skipper.failed() || skipper.data_bytes() > budget || req.expect_continue) {
      co_return Discarded::kGaveUp;
    }
    auto [ec, n] = co_await socket_.ReadSome(scratch.data(), scratch.size());
    if (ec) co_return Discarded::kPeerFailed;
    std::size_t used = skipper.Feed(std::string_view(scratch.data(), n));
    if (used < n) ex.leftover.assign(scratch.data() + used, n - used);
  }
}

asio::awaitable<WriteResult> Connection::Write(std::string_view bytes) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  if (!reply.wrote_header) WriteHeader(200);
  if (reply.failed) co_return WriteResult{0, reply.failed};
  if (!BodyAllowedForStatus(reply.status)) co_return WriteResult{0, WriteError::kBodyNotAllowed};
  if (bytes.empty()) co_return WriteResult{};
  if (reply.declared_length >= 0 &&
      reply.body_written + bytes.size() > static_cast<std::uint64_t>(reply.declared_length)) {
    co_return WriteResult{0, WriteError::kContentLengthExceeded};
  }
  reply.body_written += bytes.size();
  if (reply.is_head) co_return WriteResult{bytes.size(), {}};
  if (!reply.head_sent && reply.buffered + bytes.size() <= kResponseBuffer) {
    std::memcpy(ex.body + reply.buffered, bytes.data(), bytes.size());
    reply.buffered += bytes.size();
    co_return WriteResult{bytes.size(), {}};
  }
  if (QueueChunk(bytes)) co_return WriteResult{bytes.size(), {}};
  co_return co_await SendBody(bytes);
}

bool Connection::QueueChunk(std::string_view bytes) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  // Switched off, every chunk leaves as it is written.
  if (!text::FastPathsOn()) return false;
  const bool was_empty = ex.queued.empty();
  if (!reply.head_sent) {
    // A request body still to skip needs waiting, which SendBody does first.
    if (RequestBodyUnread() || Framing(false).framing != ReplyFraming::kChunked) return false;
    CompleteHead(false);
    reply.head_sent = true;
    ex.queued.append(ex.head);
  } else if (!reply.chunked) {
    return false;
  }
  const std::size_t payload = reply.buffered + bytes.size();
  char size_line[24];
  const std::size_t line = ChunkSizeLine(payload, size_line);
  if (ex.queued.size() + line + payload + 2 > kQueuedChunkBytes) return false;
  if (was_empty) SendQueuedOnYield();
  ex.queued.append(size_line, line);
  ex.queued.append(ex.body, reply.buffered);
  ex.queued.append(bytes);
  ex.queued.append("\r\n", 2);
  reply.buffered = 0;
  return true;
}

void Connection::SendQueuedOnYield() {
  // Posted work runs only after the coroutine has yielded, in the same turn of the loop; by
  // then a handler that returned has sent the queue with its last chunk, and this finds
  // nothing to do.
  if (!alive_) alive_ = std::make_shared<bool>(true);
  asio::post(context_, [this, alive = alive_] {
    if (*alive) SendQueuedNow();
  });
}

void Connection::SendQueuedNow() {
  // An empty queue: sent already, or in a send that waits for the socket.
  if (!ex_ || ex_->queued.empty() || ex_->reply.failed) return;
  std::string& queued = ex_->queued;
  std::error_code ec;
  const std::size_t n = socket_.TrySend(std::array{asio::const_buffer(asio::buffer(queued))}, ec);
  if (ec) {
    // The handler's next write reports it, and the reply ends there.
    ex_->reply.failed = ec;
    queued.clear();
    return;
  }
  queued.erase(0, n);
  // The rest waits for the socket; a send of the coroutine's takes the wait over.
  if (!queued.empty()) socket_.OnWritable([this](std::error_code) { SendQueuedNow(); });
}

asio::awaitable<void> Connection::SendQueued() {
  ReplyState& reply = ex_->reply;
  if (ex_->queued.empty() || reply.failed) co_return;
  std::string queued = TakeQueued();
  auto [ec, n] = co_await socket_.Send(std::array{asio::const_buffer(asio::buffer(queued))});
  (void)n;
  ReturnQueued(std::move(queued));
  if (ec) reply.failed = ec;
}

// Sends the held head first (choosing the streaming framing), or what is queued, then the
// buffered bytes and `bytes`, as one gathered write.
asio::awaitable<WriteResult> Connection::SendBody(std::string_view bytes) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  std::array<asio::const_buffer, 6> buffers;
  std::size_t count = 0;
  if (!reply.head_sent) {
    if (RequestBodyUnread()) co_await SkipRequestBody();
    CompleteHead(false);
    reply.head_sent = true;
    buffers[count++] = asio::buffer(ex.head);
  }
  std::string queued = TakeQueued();
  buffers[count++] = asio::buffer(queued);
  const std::size_t payload = reply.buffered + bytes.size();
  char size_line[24];
  if (reply.chunked && payload > 0) {
    buffers[count++] = asio::buffer(size_line, ChunkSizeLine(payload, size_line));
  }
  const std::size_t before = asio::buffer_size(buffers);
  buffers[count++] = asio::buffer(ex.body, reply.buffered);
  buffers[count++] = asio::buffer(bytes);
  if (reply.chunked && payload > 0) buffers[count++] = asio::buffer("\r\n", 2);
  reply.buffered = 0;
  std::error_code ec;
  std::size_t n = socket_.TrySend(buffers, ec);
  if (!ec && n < asio::buffer_size(buffers))
    std::tie(ec, n) = co_await socket_.SendRest(buffers, n);
  ReturnQueued(std::move(queued));
  if (ec) {
    reply.failed = ec;
    std::size_t sent = n > before ? std::min(n - before, payload) : 0;
    co_return WriteResult{sent > payload - bytes.size() ? sent - (payload - bytes.size()) : 0, ec};
  }
  co_return WriteResult{bytes.size(), {}};
}

asio::awaitable<WriteResult> Connection::WriteFile(int fd, std::int64_t offset, std::int64_t count,
                                                   const FileStamp& stamp) {
  Exchange& ex = *ex_;
  ReplyState& reply = ex.reply;
  if (!reply.wrote_header) WriteHeader(200);
  if (reply.failed) co_return WriteResult{0, reply.failed};
  if (!BodyAllowedForStatus(reply.status)) co_return WriteResult{0, WriteError::kBodyNotAllowed};
  if (count <= 0) co_return WriteResult{};
  const std::uint64_t wanted = static_cast<std::uint64_t>(count);
  const bool by_length = reply.declared_length >= 0;
  if (by_length &&
      reply.body_written + wanted > static_cast<std::uint64_t>(reply.declared_length)) {
    co_return WriteResult{0, WriteError::kContentLengthExceeded};
  }
  if (reply.is_head) {
    reply.body_written += wanted;
    co_return WriteResult{wanted, {}};
  }
  co_return co_await CopyFile(fd, offset, count, stamp);
}

// The body is copied through memory, never sent from the file's pages by reference: a
// truncation zeroes the pages past the new end in place, pages still queued in the socket too
// (and, on loopback, in the peer's receive queue), and the reply would arrive whole with bytes
// that the file never had. What a read returns is the file's own, unless a truncation runs
// at that very moment, which shows in the file's status. So the last piece leaves only while
// the file still shows the status that the reply took of it (FileStamp: the caller's, or one
// taken here before the first read); otherwise, and when the file ends early, the connection
// is reset, and the reply never completes.
// A body read whole by one full-length read (a small file) needs that status too. A read
// checks the file's length before it copies, so a cut landing while it copies the page of
// the new end zeroes the rest of that page under it, and the read still returns every byte
// asked for (seen on ext4 and tmpfs: up to one whole read in a thousand, with a cut and a
// rewrite in a loop). Only a status taken after the read shows the cut: the new length, or a
// new change time once the file has grown back. It also catches a file rewritten between the
// caller's status and the read, whose length and dates the head already carries: the reply
// would pass for whole with a prefix of the new file, or with the new bytes under the old
// Last-Modified, which a range request's If-Range then joins to the old ones.
asio::awaitable<WriteResult> Connection::CopyFile(int fd, std::int64_t offset, std::int64_t count,
                                                  const FileStamp& stamp) {
  FileStamp before = stamp;
  if (!before.valid() && !before.Take(fd)) {
    co_return WriteResult{0, std::error_code(errno, std::system_category())};
  }
  const std::uint64_t wanted = static_cast<std::uint64_t>(count);
  const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, kFileChunk));
  auto buffer = std::make_unique_for_overwrite<char[]>(chunk);
  std::uint64_t total = 0;
  while (total < wanted) {
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(wanted - total, chunk));
    ssize_t n = ::pread(fd, buffer.get(), step, static_cast<off_t>(offset + total));
    if (n < 0) {
      if (errno == EINTR) continue;
      co_return WriteResult{total, std::error_code(errno, std::system_category())};
    }
    const bool last = total + static_cast<std::uint64_t>(n) == wanted;
    if (n == 0 || (last && !before.StillHolds(fd, offset + count))) {
      co_await SendQueued();  // the pieces before this one leave, as they would have unqueued
      ResetForChangedFile();
      co_return WriteResult{total, WriteError::kShortFile};
    }
    WriteResult r = co_await Write(std::string_view(buffer.get(), static_cast<std::size_t>(n)));
    total += r.written;
    if (r.error) co_return WriteResult{total, r.error};
  }
  co_return WriteResult{total, {}};
}

void Connection::ResetForChangedFile() {
  ReplyState& reply = ex_->reply;
  // Whatever was held or queued of this reply is dropped, and the peer sees the stream break.
  reply.failed = WriteError::kShortFile;
  reply.buffered = 0;
  ex_->queued.clear();
  socket_.ResetOnClose();
}

}  // namespace

void StartConnection(asio::io_context& context, int fd, std::string peer,
                     const ConnectionSettings& settings, ConnectionSlot slot) {
  auto connection =
      std::make_unique<Connection>(context, fd, std::move(peer), settings, std::move(slot));
  Connection& c = *connection;
  c.Start(std::move(connection));
}

}  // namespace vellum::http
