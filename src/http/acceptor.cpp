#include "http/acceptor.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <utility>

#include "http/socket_address.hpp"
#include "http/socket_readiness.hpp"
#include "http/spare_descriptors.hpp"

namespace vellum::http {
namespace {

// Connections taken per wake-up before others get their turn.
constexpr int kAcceptsPerTurn = 32;

// An accepted socket on its way to another worker's loop; closed if that loop ends first.
class HandedConnection {
 public:
  HandedConnection(int fd, std::string peer, EventLoop& to)
      : fd_(fd), peer_(std::move(peer)), slot_(&to) {}
  HandedConnection(HandedConnection&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)),
        peer_(std::move(other.peer_)),
        slot_(std::move(other.slot_)) {}
  HandedConnection& operator=(HandedConnection&&) = delete;
  ~HandedConnection() {
    if (fd_ >= 0) ::close(fd_);
  }

  // On the receiving loop's thread; the connection takes over the count.
  void Start(const ConnectionSettings& settings) {
    EventLoop& loop = *slot_.loop();
    StartConnection(loop.context(), std::exchange(fd_, -1), std::move(peer_), settings,
                    std::move(slot_));
  }

 private:
  int fd_;
  std::string peer_;
  ConnectionSlot slot_;
};

// Failures of accept that say nothing about the listener: the connection that caused them
// is gone, and the next accept may well succeed.
bool IsConnectionLevelFailure(int err) {
  switch (err) {
    case ECONNABORTED:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETDOWN:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Failures worth a back-off: the process or system is short of something for a while.
bool IsTransientFailure(int err) {
  return err == EINTR || err == EMFILE || err == ENFILE || err == ETIMEDOUT || err == ENOBUFS ||
         err == ENOMEM;
}

std::string DelayText(std::chrono::milliseconds delay) {
  if (delay >= std::chrono::seconds(1)) return std::to_string(delay.count() / 1000) + "s";
  return std::to_string(delay.count()) + "ms";
}

}  // namespace

class Acceptor {
 public:
  Acceptor(EventLoop& loop, AcceptShared& shared) : loop_(loop), shared_(shared) {}

  // Waits for the listener; `self` goes with the wait, so the worker's end ends it.
  static void Watch(AcceptorPtr self) {
    Acceptor& a = *self;
    if (!a.readiness_.WatchShared(a.shared_.listener_fd)) return;
    a.readiness_.OnReadable([self = std::move(self)]() mutable { AcceptSome(std::move(self)); });
  }

 private:
  enum class Next { kWait, kPause, kStop };

  static void AcceptSome(AcceptorPtr self) {
    Acceptor& a = *self;
    switch (a.TakeConnections()) {
      case Next::kWait:
        a.readiness_.OnReadable(
            [self = std::move(self)]() mutable { AcceptSome(std::move(self)); });
        return;
      case Next::kPause: {
        a.readiness_.Unwatch(a.shared_.listener_fd);
        AcceptShared& shared = a.shared_;
        EventLoop* loop = &a.loop_;
        std::lock_guard lock(shared.mutex);
        shared.paused.emplace_back(loop, std::move(self));
        shared.changed.notify_all();
        return;
      }
      case Next::kStop:
        a.readiness_.Unwatch(a.shared_.listener_fd);
        return;
    }
  }

  Next TakeConnections() {
    for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
      // The peer's address comes with the accept, the listener's options with the socket.
      sockaddr_storage peer{};
      socklen_t peer_len = sizeof peer;
      const int fd = ::accept4(shared_.listener_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len,
                               SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd >= 0) {
        ResetBackOff();
        std::string peer_text = SocketAddressText(reinterpret_cast<sockaddr*>(&peer));
        EventLoop& to = ServerFor();
        if (&to == &loop_) {
          StartConnection(loop_.context(), fd, std::move(peer_text), *shared_.settings,
                          ConnectionSlot(&loop_));
        } else {
          to.Post([c = HandedConnection(fd, std::move(peer_text), to),
                   settings = shared_.settings]() mutable { c.Start(*settings); });
        }
        continue;
      }
      const int err = errno;
      if (err == EAGAIN || err == EWOULDBLOCK) {
        readiness_.Drained();
        return Next::kWait;
      }
      if (shared_.closed->load()) return Next::kStop;
      if (IsConnectionLevelFailure(err)) continue;
      // Descriptors kept only to save work go first; the back-off starts once none is left.
      if ((err == EMFILE || err == ENFILE) && ReleaseSpareDescriptors() > 0) continue;
      if (IsTransientFailure(err)) {
        BackOff(err);
        return Next::kPause;
      }
      std::lock_guard lock(shared_.mutex);
      if (!shared_.failure) shared_.failure = Error::Message(shared_.error_text("accept4", err));
      shared_.changed.notify_all();
      return Next::kStop;
    }
    // More may be waiting: the next turn looks again, after the other work of this one.
    return Next::kWait;
  }

  // The loop that serves a new connection: this one while it holds no more than an even share
  // of all connections (the new one among them, rounded up) plus the slack; otherwise the one
  // that holds the fewest, when that is fewer than here.
  EventLoop& ServerFor() const {
    const std::vector<EventLoop*>& loops = shared_.loops;
    if (loops.size() < 2) return loop_;
    std::size_t total = 0;
    std::size_t here = 0;
    std::size_t fewest = SIZE_MAX;
    EventLoop* idlest = &loop_;
    for (EventLoop* loop : loops) {
      const std::size_t n = loop->connections();
      total += n;
      if (loop == &loop_) here = n;
      if (n < fewest) {
        fewest = n;
        idlest = loop;
      }
    }
    const std::size_t share = (total + loops.size()) / loops.size();
    if (here + 1 <= share + kBalanceSlack || fewest >= here) return loop_;
    return *idlest;
  }

  void ResetBackOff() {
    if (!shared_.backing_off.load(std::memory_order_relaxed)) return;
    std::lock_guard lock(shared_.mutex);
    shared_.backing_off.store(false, std::memory_order_relaxed);
    shared_.delay = std::chrono::milliseconds(0);
  }

  // One sequence for all workers: a failure while the pause runs only waits for its end;
  // the next failure after it doubles the delay and says so.
  void BackOff(int err) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(shared_.mutex);
    shared_.backing_off.store(true, std::memory_order_relaxed);
    if (now >= shared_.paused_until) {
      shared_.delay = shared_.delay.count() == 0
                          ? std::chrono::milliseconds(5)
                          : std::min(shared_.delay * 2, std::chrono::milliseconds(1000));
      shared_.paused_until = now + shared_.delay;
      if (shared_.settings->error_log) {
        shared_.settings->error_log("http: Accept error: " + shared_.error_text("accept4", err) +
                                    "; retrying in " + DelayText(shared_.delay));
      }
    }
  }

  EventLoop& loop_;
  AcceptShared& shared_;
  SocketReadiness readiness_;
};

void AcceptorDeleter::operator()(Acceptor* a) const { delete a; }

void StartAccepting(EventLoop& loop, AcceptShared& shared) {
  Acceptor::Watch(AcceptorPtr(new Acceptor(loop, shared)));
}

Error SuperviseAccepting(AcceptShared& shared) {
  std::unique_lock lock(shared.mutex);
  for (;;) {
    if (shared.closed->load() || shared.failure) break;
    if (shared.paused.empty()) {
      shared.changed.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < shared.paused_until) {
      shared.changed.wait_until(lock, shared.paused_until);
      continue;
    }
    for (auto& [loop, acceptor] : shared.paused) {
      loop->Post([a = std::move(acceptor)]() mutable { Acceptor::Watch(std::move(a)); });
    }
    shared.paused.clear();
  }
  // Paused acceptors end here; the others end with their workers.
  shared.paused.clear();
  return std::move(shared.failure);
}

void StopAccepting(AcceptShared& shared) {
  std::lock_guard lock(shared.mutex);
  shared.changed.notify_all();
}

}  // namespace vellum::http
