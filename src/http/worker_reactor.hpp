#pragma once

#include <sys/epoll.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/io_context.hpp>
// After io_context, which the reactor's header needs declared first.
#include <asio/detail/reactor.hpp>
#include <asio/execution_context.hpp>

namespace vellum::http {

class WorkerReactor;

/// The readiness of one connection's socket, registered once with its worker's event set
/// (edge-triggered, for input and output), so that waiting costs no system call: neither a
/// read that is bound to fail nor a renewed registration. Used on its worker's thread only.
class SocketReadiness {
 public:
  SocketReadiness() = default;
  ~SocketReadiness();
  SocketReadiness(const SocketReadiness&) = delete;
  SocketReadiness& operator=(const SocketReadiness&) = delete;

  /// Binds `fd` to the calling worker, registering it with the worker's event set only once
  /// a wait needs it: a connection served from what it already holds never costs a
  /// registration. Input may be waiting until a read says otherwise. False off a worker
  /// thread. The socket must be closed before this object goes.
  bool Attach(int fd);
  /// Registers a listening socket that every worker watches: level-triggered for input, and
  /// exclusive, so that one waiting connection wakes one worker rather than all.
  bool WatchShared(int fd);
  /// Takes `fd` out of the event set again (for a pause); WatchShared may follow.
  void Unwatch(int fd);

  /// Whether input may be waiting: set by every readiness event, cleared by Drained.
  bool readable() const { return readable_; }
  /// Says that a read found the socket empty (it returned less than it asked for, or would
  /// have blocked); only a later arrival makes it readable again.
  void Drained() { readable_ = false; }
  /// Says that a send could not take everything: the socket's buffer is full.
  void Full() { writable_ = false; }

  /// Calls `then` once input may be waiting (from a posted handler, also when it may be
  /// waiting already). The function owns what it captures until it runs or the worker ends.
  template <typename Function>
  void OnReadable(Function then) {
    reader_.Set(std::move(then));
    if (readable_) {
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
          this->OnReadable([h = std::move(handler)]() mutable { std::move(h)(std::error_code()); });
        },
        token);
  }

  /// For a coroutine's co_await: completes once the socket takes output again.
  template <typename Token>
  auto AsyncWaitWritable(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) {
          writer_.Set(std::move(handler));
          if (writable_) {
            Wake();
          } else {
            Register();
          }
        },
        token);
  }

 private:
  friend class WorkerReactor;

  // A waiting function of any type, called through a plain function pointer: a waiter may
  // run while the process has no descriptor to spare, and runtime type checks of a sanitized
  // build would need one. A function no larger than a pointer (what an idle connection and a
  // waiting coroutine leave) is kept in place, so that waiting allocates nothing; a larger
  // one goes to the heap.
  class Waiter {
   public:
    Waiter() = default;
    Waiter(Waiter&& other) noexcept { Take(other); }
    Waiter& operator=(Waiter&& other) noexcept {
      if (this != &other) {
        Waiter old(std::move(*this));  // goes after the new one is in place
        Take(other);
      }
      return *this;
    }
    ~Waiter() { Reset(); }

    template <typename Function>
    void Set(Function f) {
      Waiter next;
      if constexpr (kFitsInPlace<Function>) {
        new (next.storage_) Function(std::move(f));
        next.manage_ = &ManageInPlace<Function>;
      } else {
        new (next.storage_) Function*(new Function(std::move(f)));
        next.manage_ = &ManageOnHeap<Function>;
      }
      *this = std::move(next);
    }
    explicit operator bool() const { return manage_ != nullptr; }
    void Reset() {
      if (manage_ == nullptr) return;
      Manage manage = manage_;
      manage_ = nullptr;
      manage(Action::kDestroy, storage_, nullptr);
    }
    // Calls the function once; it stays until the waiter is reset or destroyed.
    void Run() { manage_(Action::kRun, storage_, nullptr); }

   private:
    enum class Action { kRun, kMove, kDestroy };
    using Manage = void (*)(Action, unsigned char* storage, unsigned char* to);
    static constexpr std::size_t kInPlace = sizeof(void*);

    template <typename Function>
    static constexpr bool kFitsInPlace =
        sizeof(Function) <= kInPlace &&
        alignof(Function) <= alignof(void*) && std::is_nothrow_move_constructible_v<Function>;

    template <typename Function>
    static void Call(Function& f) {
      if constexpr (std::is_invocable_v<Function&&, std::error_code>) {
        std::move(f)(std::error_code());
      } else {
        f();
      }
    }
    template <typename Function>
    static void ManageInPlace(Action action, unsigned char* storage, unsigned char* to) {
      Function* f = std::launder(reinterpret_cast<Function*>(storage));
      switch (action) {
        case Action::kRun:
          Call(*f);
          break;
        case Action::kMove:
          new (to) Function(std::move(*f));
          f->~Function();
          break;
        case Action::kDestroy:
          f->~Function();
          break;
      }
    }
    template <typename Function>
    static void ManageOnHeap(Action action, unsigned char* storage, unsigned char* to) {
      Function* f = *std::launder(reinterpret_cast<Function**>(storage));
      switch (action) {
        case Action::kRun:
          Call(*f);
          break;
        case Action::kMove:
          new (to) Function*(f);
          break;
        case Action::kDestroy:
          delete f;
          break;
      }
    }
    void Take(Waiter& other) {
      if (other.manage_ == nullptr) return;
      other.manage_(Action::kMove, other.storage_, storage_);
      manage_ = other.manage_;
      other.manage_ = nullptr;
    }

    Manage manage_ = nullptr;
    alignas(void*) unsigned char storage_[kInPlace];
  };

  // Queues the socket for the reactor's next dispatch, which runs its ready waiters.
  void Wake();
  // Puts an attached socket into the event set, before its first wait.
  void Register();
  // Runs the waiters whose condition holds; `this` may be gone afterwards.
  void Dispatch();

  // The calling worker's reactor, which is the one of an attached socket.
  static WorkerReactor& Reactor();

  // Kept small: every idle connection holds one. The reactor is not kept, since it is the
  // calling thread's.
  Waiter reader_;
  Waiter writer_;
  std::uint32_t watched_index_ = 0;  // position in the reactor's list
  int unregistered_fd_ = -1;         // attached, not yet in the event set
  bool readable_ = false;            // registering reports input that arrived before
  bool writable_ = true;
  bool queued_ = false;    // in the reactor's list of sockets to dispatch
  bool attached_ = false;  // in the reactor's list of sockets, until it ends
};

/// The event loop of one worker: asio's reactor, which hands the output lines of each turn to
/// standard output before it polls or waits again, and which watches the worker's connection
/// sockets in an event set of their own, registered once and edge-triggered; asio's epoll set
/// holds that event set as one descriptor.
class WorkerReactor final : public asio::detail::reactor {
 public:
  explicit WorkerReactor(asio::execution_context& context);
  ~WorkerReactor() override;

  /// The calling worker thread's reactor, or null on other threads.
  static WorkerReactor* ForThread();
  /// Makes this reactor the calling thread's.
  void BindToThread();

  void run(long usec, asio::detail::op_queue<asio::detail::scheduler_operation>& ops) override;
  void shutdown() override;

 private:
  friend class SocketReadiness;
  class EventsOp;

  bool Add(int fd, SocketReadiness* socket, std::uint32_t events);
  bool AddToEventSet(int fd, SocketReadiness* socket, std::uint32_t events);
  void Track(SocketReadiness* socket);
  // Puts the shared listener straight into asio's own event set, the one the worker sleeps
  // on: only there does an exclusive registration wake one worker, since a nested set has no
  // sleeper of its own and lets the wake-up pass on to every other worker. False where that
  // set is not known; the listener then goes into the sockets' set.
  bool AddShared(int fd, SocketReadiness* socket);
  void RemoveShared();
  // Marks the shared listener readable; runs inside asio's reactor.
  void SharedReady();
  void Forget(SocketReadiness* socket);
  void Queue(SocketReadiness* socket);
  // Takes the events of the sockets' set; runs inside asio's reactor.
  void Collect();
  // Runs the waiters of the sockets that became readable; a posted handler.
  void DispatchReady();
  void CloseEvents();

  asio::execution_context& context_;
  int events_fd_ = -1;
  std::unique_ptr<EventsOp> events_op_;
  asio::detail::reactor::per_descriptor_data events_data_ = nullptr;
  int loop_fd_ = -1;  // asio's event set, which holds ours; -1 when unknown
  std::unique_ptr<EventsOp> shared_op_;
  asio::detail::reactor::per_descriptor_data shared_data_ = nullptr;
  SocketReadiness* shared_ = nullptr;  // the listener's readiness, while in asio's set
  int shared_fd_ = -1;
  std::vector<SocketReadiness*> ready_;
  std::vector<SocketReadiness*> dispatching_;
  bool dispatch_posted_ = false;
  std::vector<SocketReadiness*> watched_;  // every socket of this worker, for shutdown
};

}  // namespace vellum::http
