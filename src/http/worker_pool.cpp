/*
 * Runs a set of threads with one io_context each and deals the contexts out in turn. Start
 * finishes a worker's reactor, descriptors and work guard before creating its thread, which uses
 * them at once. Each thread then stays in its event loop until Stop, which the destructor and a
 * failed Start also call.
 */
#include "http/worker_pool.hpp"

#include <sched.h>
#include <signal.h>

#include <system_error>

#include <asio/steady_timer.hpp>

#include "applog/stdout_writer.hpp"
#include "http/worker_reactor.hpp"
#include "text/system_error.hpp"

namespace vellum::http {
namespace {

constexpr std::size_t kWorkerStackBytes = std::size_t{512} << 20;

}  // namespace

std::size_t WorkerPool::CpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

Error WorkerPool::Start(std::size_t count) {
  if (count == 0) count = 1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  Error failure;
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_ptr<Worker> worker;
    try {
      worker = std::make_unique<Worker>();
      worker->reactor = new WorkerReactor(worker->context);
      // The context takes ownership here. This must come before anything asks the context for a
      // reactor, or asio would make its own.
      asio::add_service<asio::detail::reactor>(worker->context, worker->reactor);
      // A context opens its reactor's descriptors on first use; opening them now means that
      // a full descriptor table later fails an accept, never a worker.
      asio::steady_timer opener(worker->context);
    } catch (const std::system_error& e) {
      failure = Error::Message("http: cannot make worker threads: " +
                               text::SystemErrorText(e.code().value()));
      break;
    }
    // Without the guard, run() would return as soon as the context had no pending work, ending the
    // thread before its first connection.
    worker->guard.emplace(worker->context.get_executor());
    int err = pthread_create(&worker->thread, &attr, &WorkerPool::ThreadMain, worker.get());
    if (err != 0) {
      // Where the large stack cannot be reserved, a default one still serves.
      err = pthread_create(&worker->thread, nullptr, &WorkerPool::ThreadMain, worker.get());
    }
    if (err != 0) {
      failure = Error::Message("http: cannot make worker threads: " + text::SystemErrorText(err));
      break;
    }
    worker->started = true;
    workers_.push_back(std::move(worker));
  }
  pthread_attr_destroy(&attr);
  // The worker that failed was never added and its unique_ptr has freed it; Stop joins the ones
  // already running.
  if (failure) Stop();
  return failure;
}

WorkerPool::~WorkerPool() { Stop(); }

void* WorkerPool::ThreadMain(void* arg) {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
  auto* worker = static_cast<Worker*>(arg);
  applog::CollectQueuedOutput();
  worker->reactor->BindToThread();
  for (;;) {
    try {
      worker->context.run();
      return nullptr;
    } catch (...) {
      // A failure that escaped one connection must not stop the others.
    }
  }
}

asio::io_context& WorkerPool::Next() {
  // With three workers the indexes go 0, 1, 2, 0; Start must have succeeded, as an empty list has
  // nothing to index.
  asio::io_context& context = workers_[next_]->context;
  next_ = (next_ + 1) % workers_.size();
  return context;
}

void WorkerPool::Stop() {
  // Every context is told to stop before the first join, so the workers wind down side by side.
  // The joins must finish before the list is cleared, which destroys contexts their threads would
  // still be using.
  for (auto& worker : workers_) {
    worker->guard.reset();
    worker->context.stop();
  }
  for (auto& worker : workers_) {
    if (worker->started) pthread_join(worker->thread, nullptr);
    worker->started = false;
  }
  workers_.clear();
}

}  // namespace vellum::http
