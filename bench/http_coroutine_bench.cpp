// What one request costs in the coroutine machinery alone, two ways, in the shape of the
// connection's handler chain: Asio's awaitable and co_spawn on an io_context whose one long
// run() holds the loop's turns, each a handler that posts the next (as EventLoop::Run does), and
// a small task type of our own (lazily started, symmetric transfer, frames from a per-thread
// free list), which needs no executor at all.
//
// Per request, as a small-file request runs: the connection coroutine is spawned (or, kept,
// it waits inside its loop), it waits once for its socket's readiness, a turn of the loop
// resumes it through an http::Waiter, and it awaits nine nested coroutines (dispatch, the
// access log, the asset handler, the file content, the response, the writer's WriteFile,
// CopyFile, Write, SendBody) before it completes. No socket, no parsing, no system call: the
// loop stands in for EventLoop and SocketReadiness, and the epoll_wait of a real turn, the
// same both ways, is left out; the poll of the context that a real turn makes before a wait
// that could sleep is in. The counter `allocs` is the heap allocations per request,
// counted at malloc, since Asio takes its frames' memory with aligned_alloc, which a counting
// operator new misses.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <coroutine>
#include <cstddef>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "http/waiter.hpp"

// Every heap allocation of the process passes here; the C library's own functions do the work.
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* pointer, std::size_t size);
void* __libc_memalign(std::size_t align, std::size_t size);
}

namespace {

std::atomic<std::uint64_t> heap_allocations{0};

void CountAllocation() { heap_allocations.fetch_add(1, std::memory_order_relaxed); }

}  // namespace

extern "C" void* malloc(std::size_t size) noexcept {
  CountAllocation();
  return __libc_malloc(size);
}
extern "C" void* calloc(std::size_t count, std::size_t size) noexcept {
  CountAllocation();
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* pointer, std::size_t size) noexcept {
  CountAllocation();
  return __libc_realloc(pointer, size);
}
extern "C" void* aligned_alloc(std::size_t align, std::size_t size) noexcept {
  CountAllocation();
  return __libc_memalign(align, size);
}
extern "C" void* memalign(std::size_t align, std::size_t size) noexcept {
  CountAllocation();
  return __libc_memalign(align, size);
}
extern "C" int posix_memalign(void** out, std::size_t align, std::size_t size) noexcept {
  CountAllocation();
  *out = __libc_memalign(align, size);
  return *out != nullptr ? 0 : ENOMEM;
}

namespace {

using vellum::http::Waiter;

// The nested coroutines under the connection's, as a small-file request awaits them.
constexpr int kRequestDepth = 9;

// ---------------------------------------------------------------------------------------------
// The loop and a socket's readiness, reduced to what the coroutines touch.

class Readiness;

// A turn runs the waiters of the sockets queued before it; what they queue runs in the next.
class ReadyList {
 public:
  void Queue(Readiness* socket) { ready_.push_back(socket); }
  void RunReady();

 private:
  std::vector<Readiness*> ready_;
  std::vector<Readiness*> running_;
};

// A socket whose input is always there by the next turn: every wait suspends, and the next
// turn resumes it. The waiting function is moved out before it runs, as in
// SocketReadiness::Dispatch.
class Readiness {
 public:
  explicit Readiness(ReadyList& loop) : loop_(&loop) {}

  template <typename Function>
  void OnReadable(Function then) {
    waiter_.Set(std::move(then));
    loop_->Queue(this);
  }
  void Dispatch() {
    Waiter waiter = std::move(waiter_);
    waiter.Run();
  }
  // As SocketReadiness::AsyncWaitReadable.
  template <typename Token>
  auto AsyncWaitReadable(Token&& token) {
    return asio::async_initiate<Token, void(std::error_code)>(
        [this](auto handler) { this->OnReadable(std::move(handler)); }, token);
  }

 private:
  ReadyList* loop_;
  Waiter waiter_;
};

void ReadyList::RunReady() {
  running_.swap(ready_);
  for (Readiness* socket : running_) socket->Dispatch();
  running_.clear();
}

// One connection of a loop: its readiness and what its requests did.
template <typename Loop>
struct Connection {
  explicit Connection(Loop& l) : loop(&l), readiness(l.ready()) {}
  Loop* loop;
  Readiness readiness;
  std::size_t written = 0;
  std::size_t awaited = 0;
  bool stop = false;
  bool running = false;
};

// The frame of each level holds this many bytes across its await, so that the frames differ
// in size as the chain's do (a stat result, strings, time points, buffers of iovecs).
constexpr std::array<std::size_t, kRequestDepth + 1> kFramePadding = {0,  48, 96,  320, 256,
                                                                      64, 96, 160, 64,  192};

// The chain below the connection coroutine: `Levels` nested coroutines, each awaiting the
// next; the last does the write.
template <template <typename> class Task, int Levels>
Task<std::size_t> Chain(std::size_t& written) {
  std::array<char, kFramePadding[Levels]> held;
  held[0] = static_cast<char>(Levels);
  std::size_t n = 1;
  if constexpr (Levels > 1) {
    n += co_await Chain<Task, Levels - 1>(written);
  } else {
    ++written;
  }
  benchmark::DoNotOptimize(held[0]);
  co_return n;
}

// ---------------------------------------------------------------------------------------------
// (a) Asio's awaitable, on an io_context that serves only as the coroutines' executor.

template <typename T>
using AsioTask = asio::awaitable<T>;

class AsioLoop {
 public:
  AsioLoop() : work_(context_.get_executor()) {}
  asio::io_context& context() { return context_; }
  ReadyList& ready() { return ready_; }
  // Turns while `more()` says so, as EventLoop::Run: each turn is a handler of one long run()
  // of the context and posts the next, so that the coroutines resumed in it take their frames
  // from the context's recycled memory, which lasts as long as the run().
  template <typename More>
  void Run(More more) {
    asio::post(context_, [this, &more] { TurnAndRepost(more); });
    context_.restart();
    context_.run();
  }
  // The same, each turn a poll of its own, as the loop ran before: the recycled memory is
  // empty at the start of every turn.
  template <typename More>
  void PollTurns(More more) {
    while (more()) {
      asio::post(context_, [this] { ready_.RunReady(); });
      context_.restart();
      context_.poll();
    }
  }
  void Turns(int n) {
    Run([&n] { return n-- > 0; });
  }

 private:
  void Turn() {
    context_.poll();  // what waits behind the turn, as before a wait that could sleep
    ready_.RunReady();
  }
  template <typename More>
  void TurnAndRepost(More& more) {
    if (!more()) {
      context_.stop();
      return;
    }
    Turn();
    asio::post(context_, [this, &more] { TurnAndRepost(more); });
  }

  asio::io_context context_{1};
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  ReadyList ready_;
};

using AsioConnection = Connection<AsioLoop>;

// The waits are those of ConnectionSocket::WaitReadable.
template <int Levels>
asio::awaitable<bool> AsioServeOne(AsioConnection& c) {
  co_await c.readiness.AsyncWaitReadable(asio::use_awaitable);
  if constexpr (Levels > 0) c.awaited += co_await Chain<AsioTask, Levels>(c.written);
  co_return true;
}

template <int Levels>
asio::awaitable<bool> AsioServeAll(AsioConnection& c) {
  for (;;) {
    co_await c.readiness.AsyncWaitReadable(asio::use_awaitable);
    if (c.stop) co_return false;
    if constexpr (Levels > 0) c.awaited += co_await Chain<AsioTask, Levels>(c.written);
  }
}

// The idle connection waits outside any coroutine, as Connection::WaitForRequest; its input
// spawns the coroutine that serves it.
template <int Levels>
void AsioWaitIdle(AsioConnection& c) {
  c.readiness.OnReadable([&c] {
    asio::co_spawn(c.loop->context(), AsioServeOne<Levels>(c),
                   [&c](const std::exception_ptr& failure, bool idle) {
                     if (failure) std::rethrow_exception(failure);
                     if (idle && !c.stop) AsioWaitIdle<Levels>(c);
                   });
  });
}

// ---------------------------------------------------------------------------------------------
// (b) A task type of our own: started when awaited, resuming its awaiter by symmetric transfer.

// Frames of one thread, by size class: a worker's requests reuse the same few sizes.
class FramePool {
 public:
  static constexpr std::size_t kGranule = 64;
  static constexpr std::size_t kClasses = 32;  // frames up to 2 KiB; larger ones go to the heap

  ~FramePool() {
    for (Free*& list : lists_) {
      while (list != nullptr) ::operator delete(std::exchange(list, list->next));
    }
  }
  static FramePool& OfThisThread() {
    thread_local FramePool pool;
    return pool;
  }
  void* Allocate(std::size_t size) {
    const std::size_t slot = (size + kGranule - 1) / kGranule;
    if (!pooled || slot >= kClasses) return ::operator new(size);
    if (Free* f = lists_[slot]) {
      lists_[slot] = f->next;
      return f;
    }
    return ::operator new(slot* kGranule);
  }
  void Release(void* pointer, std::size_t size) {
    const std::size_t slot = (size + kGranule - 1) / kGranule;
    if (!pooled || slot >= kClasses) {
      ::operator delete(pointer);
      return;
    }
    lists_[slot] = new (pointer) Free{lists_[slot]};
  }

  // Whether frames come from the lists or straight from the heap; switched only while no
  // frame is alive.
  bool pooled = true;

 private:
  struct Free {
    Free* next;
  };
  std::array<Free*, kClasses> lists_{};
};

struct FrameMemory {
  static void* operator new(std::size_t size) { return FramePool::OfThisThread().Allocate(size); }
  static void operator delete(void* pointer, std::size_t size) {
    FramePool::OfThisThread().Release(pointer, size);
  }
};

template <typename T>
class Task;

struct PromiseBase : FrameMemory {
  std::suspend_always initial_suspend() noexcept { return {}; }
  struct Finish {
    bool await_ready() noexcept { return false; }
    template <typename Promise>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> done) noexcept {
      return done.promise().awaiter;
    }
    void await_resume() noexcept {}
  };
  Finish final_suspend() noexcept { return {}; }
  void unhandled_exception() { failure = std::current_exception(); }

  std::coroutine_handle<> awaiter = std::noop_coroutine();
  std::exception_ptr failure;
};

template <typename T>
struct Promise : PromiseBase {
  Task<T> get_return_object();
  void return_value(T v) { value.emplace(std::move(v)); }
  T Result() {
    if (failure) std::rethrow_exception(failure);
    return std::move(*value);
  }
  std::optional<T> value;
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() {}
  void Result() {
    if (failure) std::rethrow_exception(failure);
  }
};

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = Promise<T>;
  explicit Task(std::coroutine_handle<promise_type> h) : h_(h) {}
  Task(Task&& other) noexcept : h_(std::exchange(other.h_, {})) {}
  Task& operator=(Task&&) = delete;
  ~Task() {
    if (h_) h_.destroy();
  }

  bool await_ready() const noexcept { return false; }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiter) noexcept {
    h_.promise().awaiter = awaiter;
    return h_;
  }
  T await_resume() { return h_.promise().Result(); }

 private:
  std::coroutine_handle<promise_type> h_;
};

template <typename T>
Task<T> Promise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}

// The root of a connection's chain, as co_spawn's: started at once, it hands the task's
// outcome to `done` and frees itself.
struct Detached {
  struct promise_type : FrameMemory {
    Detached get_return_object() { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };
};

template <typename Done>
Detached Spawn(Task<bool> task, Done done) {
  std::exception_ptr failure;
  bool idle = false;
  try {
    idle = co_await std::move(task);
  } catch (...) {
    failure = std::current_exception();
  }
  done(failure, idle);
}

// The waiting coroutine, as the Waiter keeps it: one pointer, in place.
struct Resume {
  std::coroutine_handle<> h;
  void operator()() const { h.resume(); }
};

struct WaitReadable {
  Readiness& socket;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { socket.OnReadable(Resume{h}); }
  void await_resume() const noexcept {}
};

class OwnLoop {
 public:
  ReadyList& ready() { return ready_; }
  void Turn() { ready_.RunReady(); }
  void Turns(int n) {
    while (n-- > 0) Turn();
  }

 private:
  ReadyList ready_;
};

using OwnConnection = Connection<OwnLoop>;

template <int Levels>
Task<bool> OwnServeOne(OwnConnection& c) {
  co_await WaitReadable{c.readiness};
  if constexpr (Levels > 0) c.awaited += co_await Chain<Task, Levels>(c.written);
  co_return true;
}

template <int Levels>
Task<bool> OwnServeAll(OwnConnection& c) {
  for (;;) {
    co_await WaitReadable{c.readiness};
    if (c.stop) co_return false;
    if constexpr (Levels > 0) c.awaited += co_await Chain<Task, Levels>(c.written);
  }
}

template <int Levels>
void OwnWaitIdle(OwnConnection& c) {
  c.readiness.OnReadable([&c] {
    Spawn(OwnServeOne<Levels>(c), [&c](const std::exception_ptr& failure, bool idle) {
      if (failure) std::rethrow_exception(failure);
      if (idle && !c.stop) OwnWaitIdle<Levels>(c);
    });
  });
}

// ---------------------------------------------------------------------------------------------
// The benchmarks. The argument is the connections served in one turn; every figure is per
// request.

void Report(benchmark::State& state, std::uint64_t allocations, std::size_t connections) {
  const double requests = static_cast<double>(state.iterations()) * connections;
  state.SetItemsProcessed(static_cast<std::int64_t>(requests));
  state.counters["allocs"] = static_cast<double>(allocations) / requests;
  state.counters["ns_per_req"] = benchmark::Counter(
      static_cast<double>(connections),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

template <typename Loop>
std::vector<std::unique_ptr<Connection<Loop>>> Connections(Loop& loop,
                                                           const benchmark::State& state) {
  std::vector<std::unique_ptr<Connection<Loop>>> all;
  for (std::int64_t i = 0; i < state.range(0); ++i) {
    all.push_back(std::make_unique<Connection<Loop>>(loop));
  }
  return all;
}

// Lets the connections' coroutines end, and with them every frame.
template <typename Loop, typename Connections>
void Finish(Loop& loop, Connections& connections) {
  for (auto& c : connections) c->stop = true;
  loop.Turns(3);
  for (auto& c : connections) {
    if (c->running) std::abort();
  }
}

constexpr int kWarmTurns = 8;

// Turns the loop, in one run() or each turn a poll of its own: a few turns to warm up, then
// `per_request` turns for each iteration of `state`. Returns the heap allocations of the
// measured turns.
std::uint64_t MeasuredTurns(AsioLoop& loop, benchmark::State& state, int per_request,
                            bool poll_per_turn) {
  std::uint64_t before = 0;
  int warm = kWarmTurns;
  int turn = 0;
  auto more = [&] {
    if (warm > 0) {
      --warm;
      return true;
    }
    if (turn == 0) before = heap_allocations.load();
    return turn++ % per_request != 0 || state.KeepRunning();
  };
  if (poll_per_turn) {
    loop.PollTurns(more);
  } else {
    loop.Run(more);
  }
  return heap_allocations.load() - before;
}

// A request spawns its connection's coroutine, which waits once, serves and completes: two
// turns, one that spawns it up to its wait, one that resumes it and sees it complete.
template <int Levels>
void AsioSpawned(benchmark::State& state) {
  AsioLoop loop;
  auto connections = Connections(loop, state);
  asio::post(loop.context(), [&] {
    for (auto& c : connections) AsioWaitIdle<Levels>(*c);
  });
  Report(state, MeasuredTurns(loop, state, 2, false), connections.size());
  Finish(loop, connections);
}

template <int Levels>
void OwnSpawned(benchmark::State& state, bool pooled) {
  FramePool::OfThisThread().pooled = pooled;
  {
    OwnLoop loop;
    auto connections = Connections(loop, state);
    for (auto& c : connections) OwnWaitIdle<Levels>(*c);
    for (int i = 0; i < kWarmTurns; ++i) loop.Turn();
    const std::uint64_t before = heap_allocations.load();
    for (auto _ : state) {
      loop.Turn();
      loop.Turn();
    }
    Report(state, heap_allocations.load() - before, connections.size());
    Finish(loop, connections);
  }
  FramePool::OfThisThread().pooled = true;
}

// A kept connection's coroutine serves one request after another, waiting inside its loop:
// one turn per request, which resumes it and sees it suspend again.
template <int Levels>
void AsioKept(benchmark::State& state, bool poll_per_turn) {
  AsioLoop loop;
  auto connections = Connections(loop, state);
  asio::post(loop.context(), [&] {
    for (auto& c : connections) {
      c->running = true;
      asio::co_spawn(loop.context(), AsioServeAll<Levels>(*c),
                     [&c = *c](const std::exception_ptr&, bool) { c.running = false; });
    }
  });
  Report(state, MeasuredTurns(loop, state, 1, poll_per_turn), connections.size());
  Finish(loop, connections);
}

template <int Levels>
void OwnKept(benchmark::State& state, bool pooled) {
  FramePool::OfThisThread().pooled = pooled;
  {
    OwnLoop loop;
    auto connections = Connections(loop, state);
    for (auto& c : connections) {
      c->running = true;
      Spawn(OwnServeAll<Levels>(*c),
            [&c = *c](const std::exception_ptr&, bool) { c.running = false; });
    }
    for (int i = 0; i < kWarmTurns; ++i) loop.Turn();
    const std::uint64_t before = heap_allocations.load();
    for (auto _ : state) loop.Turn();
    Report(state, heap_allocations.load() - before, connections.size());
    Finish(loop, connections);
  }
  FramePool::OfThisThread().pooled = true;
}

void BM_AsioSpawned(benchmark::State& state) { AsioSpawned<kRequestDepth>(state); }
void BM_OwnSpawned(benchmark::State& state) { OwnSpawned<kRequestDepth>(state, true); }
void BM_OwnSpawnedHeapFrames(benchmark::State& state) { OwnSpawned<kRequestDepth>(state, false); }
void BM_AsioKept(benchmark::State& state) { AsioKept<kRequestDepth>(state, false); }
// The same with each turn a poll of its own, as the loop ran before: what the lasting of the
// recycled memory saves.
void BM_AsioKeptPollPerTurn(benchmark::State& state) { AsioKept<kRequestDepth>(state, true); }
void BM_OwnKept(benchmark::State& state) { OwnKept<kRequestDepth>(state, true); }
void BM_OwnKeptHeapFrames(benchmark::State& state) { OwnKept<kRequestDepth>(state, false); }
// Without the nested chain: the wait and the turn alone, so that the difference to the above
// is the nine awaits.
void BM_AsioKeptNoChain(benchmark::State& state) { AsioKept<0>(state, false); }
void BM_OwnKeptNoChain(benchmark::State& state) { OwnKept<0>(state, true); }

void PerTurn(benchmark::internal::Benchmark* b) { b->ArgName("per_turn")->Arg(1)->Arg(16); }

BENCHMARK(BM_AsioSpawned)->Apply(PerTurn);
BENCHMARK(BM_OwnSpawned)->Apply(PerTurn);
BENCHMARK(BM_OwnSpawnedHeapFrames)->Apply(PerTurn);
BENCHMARK(BM_AsioKept)->Apply(PerTurn);
BENCHMARK(BM_AsioKeptPollPerTurn)->Apply(PerTurn);
BENCHMARK(BM_OwnKept)->Apply(PerTurn);
BENCHMARK(BM_OwnKeptHeapFrames)->Apply(PerTurn);
BENCHMARK(BM_AsioKeptNoChain)->ArgName("per_turn")->Arg(1);
BENCHMARK(BM_OwnKeptNoChain)->ArgName("per_turn")->Arg(1);

}  // namespace
