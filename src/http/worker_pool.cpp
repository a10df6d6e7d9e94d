#include "http/worker_pool.hpp"

#include <sched.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <new>

#include "applog/stdout_writer.hpp"
#include "text/system_error.hpp"

namespace vellum::http {
namespace {

constexpr std::size_t kWorkerStackBytes = std::size_t{512} << 20;
// An event loop's own descriptors: its epoll set and its eventfd.
constexpr std::uint64_t kDescriptorsPerWorker = 2;

Error WorkerFailure(const Error& cause) {
  return Error::Message("http: cannot make worker threads: " + cause.Text());
}

}  // namespace

std::size_t WorkerPool::CpuCount() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  int n = CPU_COUNT(&set);
  return n > 0 ? static_cast<std::size_t>(n) : 1;
}

std::size_t WorkerPool::CountFor(std::size_t cpus, std::uint64_t limit) {
  const std::uint64_t fit = limit / 4 / kDescriptorsPerWorker;
  return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(cpus, fit)));
}

std::size_t WorkerPool::CountForThisProcess() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return CpuCount();
  }
  return CountFor(CpuCount(), limit.rlim_cur);
}

Error WorkerPool::Start(std::size_t count, int listener_fd) {
  if (count == 0) count = 1;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kWorkerStackBytes);
  Error failure;
  for (std::size_t i = 0; i < count; ++i) {
    std::unique_ptr<Worker> worker(new (std::nothrow) Worker);
    if (!worker) {
      failure = WorkerFailure(Error::Message(text::SystemErrorText(ENOMEM)));
      break;
    }
    // Opened now, a worker that cannot have its loop ends start-up; later, a full
    // descriptor table fails an accept, never a worker.
    if (Error err = worker->loop.Open()) {
      failure = WorkerFailure(err);
      break;
    }
    if (listener_fd >= 0) {
      if (Error err = worker->loop.WatchListener(listener_fd)) {
        failure = WorkerFailure(err);
        break;
      }
    }
    int err = pthread_create(&worker->thread, &attr, &WorkerPool::ThreadMain, worker.get());
    if (err != 0) {
      // Where the large stack cannot be reserved, a default one still serves.
      err = pthread_create(&worker->thread, nullptr, &WorkerPool::ThreadMain, worker.get());
    }
    if (err != 0) {
      failure = WorkerFailure(Error::Message(text::SystemErrorText(err)));
      break;
    }
    worker->started = true;
    workers_.push_back(std::move(worker));
  }
  pthread_attr_destroy(&attr);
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
  worker->loop.BindToThread();
  for (;;) {
    try {
      worker->loop.Run();
      break;
    } catch (...) {
      // A failure that escaped one connection must not stop the others.
    }
  }
  // The connections end on the thread that served them.
  worker->loop.Shutdown();
  applog::FlushQueuedOutput();
  return nullptr;
}

EventLoop& WorkerPool::Next() {
  EventLoop& loop = workers_[next_]->loop;
  next_ = (next_ + 1) % workers_.size();
  return loop;
}

void WorkerPool::Stop() {
  for (auto& worker : workers_) {
    if (worker->started) worker->loop.Stop();
  }
  for (auto& worker : workers_) {
    if (worker->started) pthread_join(worker->thread, nullptr);
    worker->started = false;
  }
  workers_.clear();
}

}  // namespace vellum::http
