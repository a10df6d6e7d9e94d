#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "http/connection.hpp"
#include "http/event_loop.hpp"
#include "text/error.hpp"

namespace vellum::http {

class Acceptor;
/// Ends an acceptor that no worker will resume.
struct AcceptorDeleter {
  void operator()(Acceptor* a) const;
};
using AcceptorPtr = std::unique_ptr<Acceptor, AcceptorDeleter>;

/// How many connections a worker may hold above an even share before it hands new ones on.
inline constexpr std::size_t kBalanceSlack = 1;

/// What the acceptors of all workers share: the one listening socket (non-blocking), the one
/// back-off sequence after failed accepts, and the report of a failure that ends serving.
struct AcceptShared {
  int listener_fd = -1;
  const ConnectionSettings* settings = nullptr;
  /// "accept tcp [::]:5000: accept4: too many open files" for a call and its error.
  std::function<std::string(const char* call, int err)> error_text;
  const std::atomic<bool>* closed = nullptr;
  /// Every worker's loop, set before the first acceptor starts: a worker that holds more than
  /// its share of the connections hands a new one to the one that holds the fewest.
  std::vector<EventLoop*> loops;

  std::mutex mutex;  // guards what follows
  std::condition_variable changed;
  Error failure;  // a failure of the listener, which ends serving
  std::atomic<bool> backing_off{false};
  std::chrono::milliseconds delay{0};
  std::chrono::steady_clock::time_point paused_until{};
  /// Acceptors that wait for the end of the pause, with their workers.
  std::vector<std::pair<EventLoop*, AcceptorPtr>> paused;
};

/// Makes the calling worker accept connections from the shared listener: it waits on the
/// listener with the other workers, one connection waking one of them, and serves what it
/// accepts itself while it holds no more than an even share of the connections (plus a small
/// slack); beyond that, it hands a new connection to the worker that holds the fewest. Runs
/// until the worker's loop ends.
void StartAccepting(EventLoop& loop, AcceptShared& shared);

/// Runs on the thread that serves: waits until `closed` or a failure of the listener and
/// returns the failure; meanwhile ends every pause after failed accepts on time, handing
/// the paused acceptors back to their workers. The workers never sleep themselves.
Error SuperviseAccepting(AcceptShared& shared);

/// Wakes SuperviseAccepting, after `closed` was set.
void StopAccepting(AcceptShared& shared);

}  // namespace vellum::http
