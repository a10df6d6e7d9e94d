#pragma once

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstddef>
#include <system_error>
#include <utility>

#include <asio/awaitable.hpp>
#include <asio/buffer.hpp>
#include <asio/use_awaitable.hpp>

#include "http/socket_readiness.hpp"

namespace vellum::http {

/// What a read of the socket found.
enum class ReadOutcome { kData, kEmpty, kEnd };

/// The accepted, non-blocking socket of one connection: reads and gathered writes, each tried
/// at once, waiting on the worker's readiness only when the socket has nothing to give or
/// cannot take more. Knows nothing of requests and replies. Used on its worker's thread only.
class ConnectionSocket {
 public:
  explicit ConnectionSocket(int fd) : fd_(fd) {}
  ~ConnectionSocket() { Close(); }
  ConnectionSocket(const ConnectionSocket&) = delete;
  ConnectionSocket& operator=(const ConnectionSocket&) = delete;

  /// Binds the socket to the calling worker; false when it cannot be watched.
  bool Attach() { return readiness_.Attach(fd_); }
  /// Whether input may be waiting (see SocketReadiness::readable).
  bool readable() const { return readiness_.readable(); }
  /// Calls `then` once input may be waiting, outside any coroutine.
  template <typename Function>
  void OnReadable(Function then) {
    readiness_.OnReadable(std::move(then));
  }
  /// For co_await: completes once input may be waiting. The readiness waits never fail.
  auto WaitReadable() { return readiness_.AsyncWaitReadable(asio::use_awaitable); }
  /// For co_await: completes once the socket takes output again.
  auto WaitWritable() { return readiness_.AsyncWaitWritable(asio::use_awaitable); }
  /// Calls `then` once the socket takes output again, outside any coroutine; a later wait
  /// for output takes its place.
  template <typename Function>
  void OnWritable(Function then) {
    readiness_.OnWritable(std::move(then));
  }

  /// Reads what the socket holds now into [at, at + size); `n` is what arrived.
  ReadOutcome ReadNow(char* at, std::size_t size, std::size_t& n, std::error_code& ec);
  /// Reads at least one byte, waiting for the socket as needed; 0 bytes at the end of input.
  asio::awaitable<std::pair<std::error_code, std::size_t>> ReadSome(char* at, std::size_t size);

  /// Writes every buffer. Most replies fit the socket's send buffer at once, so the send is
  /// tried straight away; only a remainder waits for the socket to drain.
  template <std::size_t N>
  asio::awaitable<std::pair<std::error_code, std::size_t>> Send(
      const std::array<asio::const_buffer, N>& buffers);
  /// The immediate part of Send, outside any coroutine frame: what the socket took now. With
  /// `hold_for_end`, the bytes are the last before the connection closes and stay in the
  /// socket until the close, so that the end of stream leaves in the same segment.
  template <std::size_t N>
  std::size_t TrySend(const std::array<asio::const_buffer, N>& buffers, std::error_code& ec,
                      bool hold_for_end = false);
  /// Sends what remains after `sent` bytes, waiting for the socket to drain first; with
  /// `try_first`, each rest is tried at once and only a socket that takes nothing is waited for.
  template <std::size_t N>
  asio::awaitable<std::pair<std::error_code, std::size_t>> SendRest(
      const std::array<asio::const_buffer, N>& buffers, std::size_t sent, bool try_first = false);
  /// Makes the close reset the connection: what the socket still holds is dropped, and the
  /// peer learns that the stream broke rather than that it ended.
  void ResetOnClose();

  /// Closes the socket, first sending the end of stream and, with `linger`, giving the peer
  /// a moment to read the reply before unread input could reset the connection.
  asio::awaitable<void> CloseGracefully(bool linger);
  /// Sends the end of stream; false when the socket refuses.
  bool EndOutput();
  void Close();

 private:
  int fd_;
  bool end_joins_reply_ = false;  // the socket holds a reply for the end of stream
  SocketReadiness readiness_;
};

template <std::size_t N>
asio::awaitable<std::pair<std::error_code, std::size_t>> ConnectionSocket::Send(
    const std::array<asio::const_buffer, N>& buffers) {
  std::error_code ec;
  std::size_t sent = TrySend(buffers, ec);
  if (ec || sent == asio::buffer_size(buffers)) co_return std::pair{ec, sent};
  co_return co_await SendRest(buffers, sent);
}

template <std::size_t N>
std::size_t ConnectionSocket::TrySend(const std::array<asio::const_buffer, N>& buffers,
                                      std::error_code& ec, bool hold_for_end) {
  std::array<iovec, N> parts;
  std::size_t count = 0;
  std::size_t total = 0;
  for (const asio::const_buffer& b : buffers) {
    if (b.size() == 0) continue;
    parts[count++] = iovec{const_cast<void*>(b.data()), b.size()};
    total += b.size();
  }
  if (total == 0) return 0;
  msghdr message{};
  message.msg_iov = parts.data();
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t n = ::sendmsg(fd_, &message, MSG_NOSIGNAL | (hold_for_end ? MSG_MORE : 0));
    if (n >= 0) {
      if (hold_for_end) end_joins_reply_ = true;
      if (static_cast<std::size_t>(n) < total) readiness_.Full();
      return static_cast<std::size_t>(n);
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      readiness_.Full();
      return 0;
    }
    ec = std::error_code(errno, std::system_category());
    return 0;
  }
}

template <std::size_t N>
asio::awaitable<std::pair<std::error_code, std::size_t>> ConnectionSocket::SendRest(
    const std::array<asio::const_buffer, N>& buffers, std::size_t sent, bool try_first) {
  const std::size_t total = asio::buffer_size(buffers);
  bool wait = !try_first;
  while (sent < total) {
    if (wait) co_await WaitWritable();
    std::array<asio::const_buffer, N> rest = buffers;
    std::size_t skip = sent;
    for (asio::const_buffer& b : rest) {
      std::size_t n = std::min(skip, b.size());
      b += n;
      skip -= n;
    }
    std::error_code ec;
    const std::size_t n = TrySend(rest, ec);
    sent += n;
    if (ec) co_return std::pair{ec, sent};
    wait = !try_first || n == 0;
  }
  co_return std::pair{std::error_code(), sent};
}

}  // namespace vellum::http
