#pragma once

#include <sys/epoll.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "http/socket_readiness.hpp"
#include "http/waiter.hpp"
#include "text/error.hpp"

namespace vellum::http {

/// The event loop of one worker thread: one epoll set for its sockets and the shared
/// listener, an eventfd that wakes it for work posted from other threads, and a heap of
/// timers. Coroutines run on an io_context that serves only as their executor: the loop
/// drives it, and it never waits for anything itself. Its own descriptors are two.
///
/// Everything but Post and Stop runs on the loop's thread, once BindToThread made it that
/// thread's; before the thread starts (Open, WatchListener) and after it ended (Shutdown, the
/// destructor), on the thread that owns the loop.
class EventLoop {
 public:
  using Clock = std::chrono::steady_clock;

  EventLoop();
  ~EventLoop();
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;

  /// Opens the epoll set and the eventfd; the error is the system's.
  Error Open();
  /// Adds the listening socket `fd`, shared with other loops, to the event set: exclusive
  /// and level-triggered, so that one waiting connection wakes one loop. A SocketReadiness
  /// that WatchShared the same descriptor then takes its events.
  Error WatchListener(int fd);

  /// The calling thread's loop, or null on a thread that runs none.
  static EventLoop* ForThread();
  /// Makes this loop the calling thread's.
  void BindToThread();

  /// The executor of the loop's coroutines.
  asio::io_context& context() { return *context_; }

  /// One whole turn: waits for events (not at all when work is ready already; at most until
  /// the first timer is due), notes what became ready, and runs it: the due timers, the ready
  /// sockets' waiters, the work posted from other threads, and the coroutines' handlers, also those
  /// that these started. A handler posted to the context outside a turn runs at the start of the
  /// next one. The access-log lines that earlier turns finished are written before the wait, once
  /// no event is ready (the loop would sleep) or they have waited a millisecond: a busy worker
  /// writes the lines of many turns at once, and an idle one holds none.
  void Turn();
  /// Turns until Stop. The turns are handlers of one long run() of the context (Turn polls it
  /// once), so that the coroutines' recycled frame memory lasts from one turn to the next. A
  /// failure leaves Run as it leaves Turn; Run again goes on.
  void Run();
  /// Makes Run return after its current turn, and every later Run at once; from any thread.
  void Stop();

  /// Runs `f` on the loop's thread in a coming turn; from any thread. The loop owns `f`
  /// until then, and destroys it unrun when it shuts down first.
  ///
  /// Only the first post since the loop last took the queue may write the eventfd, and only
  /// while the loop sleeps (or is about to) in a blocking wait: a loop that is awake looks at
  /// its queue before it next blocks.
  template <typename Function>
  void Post(Function f) {
    bool first;
    {
      std::lock_guard lock(posted_.mutex);
      posted_.work.emplace_back(std::move(f));
      first = !posted_.waiting.exchange(true);
    }
    // The loop stores `sleeping` before it looks at `waiting`, and this reads them the other
    // way round: either it sees the work, or this sees it sleeping.
    if (first && posted_.sleeping.load()) Signal();
  }

  /// Runs `f` in the first turn after `delay` has passed; the loop owns `f` until then.
  template <typename Function>
  void After(Clock::duration delay, Function f) {
    AddTimer(Clock::now() + delay, Waiter(std::move(f)));
  }

  /// For a coroutine's co_await: completes once `delay` has passed.
  template <typename Token>
  auto AsyncWait(Clock::duration delay, Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this, delay](auto handler) {
          static_assert(!kPlainAwait<Token> || Waiter::kKeptInPlace<decltype(handler)>);
          this->After(delay, std::move(handler));
        },
        token);
  }

  /// Destroys every waiting function unrun (the sockets' waiters first, then timers, posted
  /// work and the coroutines' handlers), which ends what they own, such as connections, while
  /// the loop still takes their sockets' leave. The destructor calls it too.
  void Shutdown();

  /// How often the loop waited for events, and how often the shared listener was among them.
  /// Read from any thread.
  std::uint64_t waits() const { return waits_.load(std::memory_order_relaxed); }
  std::uint64_t listener_events() const { return listener_events_.load(std::memory_order_relaxed); }
  /// The connections that this loop serves, and those handed to it that it has yet to start:
  /// what the acceptors balance (ConnectionSlot counts them). Read from any thread.
  std::size_t connections() const { return connections_.count.load(std::memory_order_relaxed); }

 private:
  friend class SocketReadiness;
  friend class ConnectionSlot;

  struct Timer {
    Clock::time_point due;
    std::uint64_t order;  // keeps timers of one instant in the order they were set
    Waiter waiter;
  };
  static bool Later(const Timer& a, const Timer& b) {
    return a.due != b.due ? a.due > b.due : a.order > b.order;
  }

  void AddTimer(Clock::time_point due, Waiter waiter);
  // The turn's own work, a handler of the context.
  void WaitAndRun();
  // Posts Run's next turn to the context.
  void QueueTurn();
  // epoll_wait, with the queued log lines written first unless events are ready at once.
  int Wait(epoll_event* events);
  int WaitTimeout() const;
  // epoll_wait for `timeout` ms; one that can block marks the loop sleeping around it.
  int WaitFor(epoll_event* events, int timeout);
  // Posted work to run: the queue, or what a failure left of an earlier turn.
  bool PostedToRun() const { return !running_posted_.empty() || posted_.waiting.load(); }
  void Note(const epoll_event& event);
  void RunTimers();
  void RunReady();
  void RunPosted();
  void Signal();

  bool Add(int fd, SocketReadiness* socket, std::uint32_t events);
  void Track(SocketReadiness* socket);
  void Forget(SocketReadiness* socket);
  void Queue(SocketReadiness* socket);

  int epoll_fd_ = -1;
  int event_fd_ = -1;
  // Markers of the two descriptors that are no connection, in the events' data.
  char wake_marker_ = 0;
  char listener_marker_ = 0;

  int listener_fd_ = -1;                 // registered by WatchListener, or -1
  SocketReadiness* listener_ = nullptr;  // the readiness that takes the listener's events

  std::unique_ptr<asio::io_context> context_;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;

  std::vector<SocketReadiness*> watched_;  // every socket of this loop, for Shutdown
  std::vector<SocketReadiness*> ready_;
  std::vector<SocketReadiness*> dispatching_;
  std::vector<Timer> timers_;  // a heap, the earliest first
  std::uint64_t timers_set_ = 0;

  // What other threads touch, on a line of its own.
  struct alignas(64) PostedQueue {
    std::mutex mutex;
    std::vector<Waiter> work;  // guarded by mutex
    // Work waits in `work`: set by the post that found it empty, cleared when the loop takes
    // it. Read by the loop without the lock, at every turn.
    std::atomic<bool> waiting{false};
    // The loop is in (or about to enter) a wait that can block; it reads `waiting` after
    // setting this, and a post that set `waiting` reads this after, so no post goes unseen.
    std::atomic<bool> sleeping{false};
  };
  PostedQueue posted_;
  std::vector<Waiter> running_posted_;
  // When a turn first found this thread's log lines queued; the epoch while none are.
  Clock::time_point held_since_{};
  bool stopping_ = false;
  bool turn_queued_ = false;  // Run's next turn waits in the context

  // Written by the loop's thread only, so a plain store counts.
  std::atomic<std::uint64_t> waits_{0};
  std::atomic<std::uint64_t> listener_events_{0};
  // On a line of its own: other workers' acceptors add to it, and its own connections change
  // it with every open and close.
  struct alignas(64) PaddedCount {
    std::atomic<std::size_t> count{0};
  };
  PaddedCount connections_;
};

/// One connection counted in its loop's connections(), from its making to its end. Made on
/// any thread: an acceptor that hands a connection to another worker counts it there at once,
/// before that worker starts it, so that the next choice already sees it.
class ConnectionSlot {
 public:
  ConnectionSlot() = default;
  explicit ConnectionSlot(EventLoop* loop) : loop_(loop) {
    if (loop_ != nullptr) loop_->connections_.count.fetch_add(1, std::memory_order_relaxed);
  }
  ConnectionSlot(ConnectionSlot&& other) noexcept : loop_(std::exchange(other.loop_, nullptr)) {}
  ConnectionSlot& operator=(ConnectionSlot&&) = delete;
  ~ConnectionSlot() {
    if (loop_ != nullptr) loop_->connections_.count.fetch_sub(1, std::memory_order_relaxed);
  }

  /// The loop that counts this connection, or null.
  EventLoop* loop() const { return loop_; }

 private:
  EventLoop* loop_ = nullptr;
};

}  // namespace vellum::http
