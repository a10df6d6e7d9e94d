#include "http/connection_socket.hpp"

#include <unistd.h>

#include <chrono>

#include <asio/error.hpp>
#include <asio/use_awaitable.hpp>

#include "http/event_loop.hpp"

namespace vellum::http {
namespace {

constexpr auto kLingerDelay = std::chrono::milliseconds(500);

}  // namespace

ReadOutcome ConnectionSocket::ReadNow(char* at, std::size_t size, std::size_t& n,
                                      std::error_code& ec) {
  n = 0;
  for (;;) {
    const ssize_t got = ::recv(fd_, at, size, 0);
    if (got > 0) {
      n = static_cast<std::size_t>(got);
      // Less than asked for: the socket is empty now, and only a new arrival wakes it.
      if (n < size) readiness_.Drained();
      return ReadOutcome::kData;
    }
    if (got == 0) return ReadOutcome::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      readiness_.Drained();
      return ReadOutcome::kEmpty;
    }
    ec = std::error_code(errno, std::system_category());
    return ReadOutcome::kEnd;
  }
}

asio::awaitable<std::pair<std::error_code, std::size_t>> ConnectionSocket::ReadSome(
    char* at, std::size_t size) {
  for (;;) {
    if (!readiness_.readable()) co_await WaitReadable();
    std::size_t n = 0;
    std::error_code ec;
    const ReadOutcome got = ReadNow(at, size, n, ec);
    if (got == ReadOutcome::kEmpty) continue;
    if (got == ReadOutcome::kEnd && !ec) ec = asio::error::eof;
    co_return std::pair{ec, n};
  }
}

void ConnectionSocket::ResetOnClose() {
  end_joins_reply_ = false;
  const linger abort{.l_onoff = 1, .l_linger = 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
}

asio::awaitable<void> ConnectionSocket::CloseGracefully(bool linger) {
  // Without unread input, closing sends the same end of stream that a shutdown would.
  if (linger && EndOutput()) {
    // Unread input would turn the close into a reset that can destroy the reply in flight;
    // give the peer a moment to read it first.
    co_await EventLoop::ForThread()->AsyncWait(kLingerDelay, asio::use_awaitable);
  }
  Close();
}

bool ConnectionSocket::EndOutput() {
  end_joins_reply_ = false;
  return ::shutdown(fd_, SHUT_WR) == 0;
}

void ConnectionSocket::Close() {
  if (fd_ < 0) return;
  // A held reply leaves with the end of stream. The shutdown sends both even where the
  // close would find unread input and reset the connection, dropping what it still held.
  if (end_joins_reply_) EndOutput();
  // close(2) is never retried: on Linux the descriptor is gone even after EINTR.
  ::close(fd_);
  fd_ = -1;
}

}  // namespace vellum::http
