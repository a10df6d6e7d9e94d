#pragma once

#include <cstdint>
#include <system_error>
#include <type_traits>
#include <utility>

#include <asio/async_result.hpp>
#include <asio/use_awaitable.hpp>

#include "http/waiter.hpp"

namespace vellum::http {

class EventLoop;

/// Whether `Token` is a coroutine's plain co_await, whose completion handler (one pointer) the
/// waiter keeps in place: the waits that cannot fail take it, so that waiting allocates nothing.
template <typename Token>
constexpr bool kPlainAwait = std::is_same_v<std::decay_t<Token>, asio::use_awaitable_t<>>;

/// The readiness of one socket in its worker's event loop: a connection's socket is
/// registered once (edge-triggered, for input, output and the peer's end of stream), so that
/// waiting costs no system call, neither a read that is bound to fail nor a renewed
/// registration. Used on its worker's thread only.
class SocketReadiness {
 public:
  SocketReadiness() = default;
  ~SocketReadiness();
  SocketReadiness(const SocketReadiness&) = delete;
  SocketReadiness& operator=(const SocketReadiness&) = delete;

  /// Binds `fd` to the calling thread's loop, registering it with the loop's event set only
  /// once a wait needs it: a connection served from what it already holds never costs a
  /// registration. Input may be waiting until a read says otherwise. False off a loop's
  /// thread. The socket must be closed before this object goes.
  bool Attach(int fd);
  /// Watches a listening socket that every worker's loop watches: level-triggered for input,
  /// and exclusive, so that one waiting connection wakes one worker rather than all.
  bool WatchShared(int fd);
  /// Takes the watched socket `fd` out of the event set again (for a pause); WatchShared may
  /// follow.
  void Unwatch(int fd);

  /// Whether input (or the end of it) may be waiting: set by every readiness event, cleared by
  /// Drained.
  bool readable() const { return readable_; }
  /// Says that a read found the socket empty (it returned less than it asked for, or would
  /// have blocked); only a later arrival makes it readable again. Once the peer has ended its
  /// side or reset, a read still has that to report, so the socket stays readable.
  void Drained() {
    if (!peer_closed_) readable_ = false;
  }
  /// Says that a send could not take everything: the socket's buffer is full.
  void Full() { writable_ = false; }

  /// Calls `then` once input may be waiting (in the loop's turn, also when it may be waiting
  /// already). The function owns what it captures until it runs or the loop ends.
  template <typename Function>
  void OnReadable(Function then) {
    reader_.Set(std::move(then));
    if (readable_) {
      Wake();
    } else {
      Register();
    }
  }

  /// Calls `then` once the socket takes output again.
  template <typename Function>
  void OnWritable(Function then) {
    writer_.Set(std::move(then));
    if (writable_) {
      Wake();
    } else {
      Register();
    }
  }

  /// For a coroutine's co_await: completes once input may be waiting.
  template <typename Token>
  auto AsyncWaitReadable(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
          static_assert(!kPlainAwait<Token> || Waiter::kKeptInPlace<decltype(handler)>);
          this->OnReadable(std::move(handler));
        },
        token);
  }

  /// For a coroutine's co_await: completes once the socket takes output again.
  template <typename Token>
  auto AsyncWaitWritable(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
          static_assert(!kPlainAwait<Token> || Waiter::kKeptInPlace<decltype(handler)>);
          this->OnWritable(std::move(handler));
        },
        token);
  }

 private:
  friend class EventLoop;

  // Queues the socket for its loop's next run of ready sockets.
  void Wake();
  // Puts an attached socket into the event set, before its first wait.
  void Register();
  // Runs the waiter whose condition holds; `this` may be gone afterwards.
  void Dispatch();

  // Kept small: every idle connection holds one.
  Waiter reader_;
  Waiter writer_;
  EventLoop* loop_ = nullptr;        // while attached or watched
  std::uint32_t watched_index_ = 0;  // position in the loop's list
  int unregistered_fd_ = -1;         // attached, not yet in the event set
  bool readable_ = false;            // registering reports input that arrived before
  bool writable_ = true;
  bool peer_closed_ = false;  // the peer's end of stream, a reset or an error was seen
  bool queued_ = false;       // in the loop's list of sockets to dispatch
};

}  // namespace vellum::http
