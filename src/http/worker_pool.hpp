#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "http/event_loop.hpp"
#include "text/error.hpp"

namespace vellum::http {

/// Threads that serve connections, each running its own event loop. Worker stacks are
/// 512 MiB of reserved address space, since template execution may recurse deeply, and
/// SIGPIPE is blocked on them so that a send to a vanished peer fails with EPIPE instead.
class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Makes `count` workers (at least one), each with its event loop's descriptors open and,
  /// unless `listener_fd` is -1, that listening socket in its event set. When any of them
  /// cannot be made, none is kept and the failure is returned.
  Error Start(std::size_t count, int listener_fd = -1);

  /// The next worker's loop, round-robin. Called from one thread only, after Start.
  EventLoop& Next();
  std::size_t size() const { return workers_.size(); }

  /// Stops every worker, joins the threads and ends their loops, which closes every
  /// connection they held.
  void Stop();

  /// The CPUs this process may run on (its affinity mask), at least 1.
  static std::size_t CpuCount();
  /// How many workers to make for `cpus` CPUs under a descriptor limit of `limit`: one per
  /// CPU, but no more than keep three quarters of the table for connections, and at least
  /// one.
  static std::size_t CountFor(std::size_t cpus, std::uint64_t limit);
  /// CountFor this process: its CPUs and its limit on open descriptors.
  static std::size_t CountForThisProcess();

 private:
  struct Worker {
    EventLoop loop;
    pthread_t thread{};
    bool started = false;
  };
  static void* ThreadMain(void* arg);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t next_ = 0;
};

}  // namespace vellum::http
