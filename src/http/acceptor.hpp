#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

#include <asio/io_context.hpp>

#include "http/connection.hpp"
#include "text/error.hpp"

namespace vellum::http {

/// What the acceptors of all workers share: the one listening socket (non-blocking), the one
/// back-off sequence after failed accepts, and the report of a failure that ends serving.
struct AcceptShared {
  int listener_fd = -1;
  const ConnectionSettings* settings = nullptr;
  /// "accept tcp [::]:5000: accept4: too many open files" for a call and its error.
  std::function<std::string(const char* call, int err)> error_text;
  /// Told once about a failure that ends serving; not called after `closed` is set.
  std::function<void(Error)> stop;
  const std::atomic<bool>* closed = nullptr;

  std::mutex mutex;  // guards the back-off
  std::atomic<bool> backing_off{false};
  std::chrono::milliseconds delay{0};
  std::chrono::steady_clock::time_point paused_until{};
};

/// Makes the calling worker accept connections from the shared listener and serve them
/// itself: it waits on the listener with the other workers, one connection waking one of
/// them. Runs until the worker's io_context ends.
void StartAccepting(asio::io_context& context, AcceptShared& shared);

}  // namespace vellum::http
