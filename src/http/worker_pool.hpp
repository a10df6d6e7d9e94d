#pragma once

#include <pthread.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "text/error.hpp"

namespace vellum::http {

class WorkerReactor;

/// Threads that serve connections, each running its own io_context. Worker stacks are
/// 512 MiB of reserved address space, since template execution may recurse deeply, and
/// SIGPIPE is blocked on them so that a send to a vanished peer fails with EPIPE instead.
class WorkerPool {
 public:
  WorkerPool() = default;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  /// Makes `count` workers (at least one), each with its event loop's descriptors already
  /// open. When any of them cannot be made, none is kept and the failure is returned.
  Error Start(std::size_t count);

  /// The next worker's context, round-robin. Called from one thread only, after Start.
  asio::io_context& Next();
  std::size_t size() const { return workers_.size(); }

  /// Stops every worker, joins the threads and destroys the contexts, which closes every
  /// connection they held.
  void Stop();

  /// The CPUs this process may run on (its affinity mask), at least 1.
  static std::size_t CpuCount();

 private:
  struct Worker {
    asio::io_context context{1};
    WorkerReactor* reactor = nullptr;  // owned by the context
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
    pthread_t thread{};
    bool started = false;
  };
  static void* ThreadMain(void* arg);

  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t next_ = 0;
};

}  // namespace vellum::http
