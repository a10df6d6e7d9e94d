// CPU cost of one dispatch through routing and the error replies, without sockets.
#include <benchmark/benchmark.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include <atomic>
#include <cstdlib>
#include <new>

#include "server/server.hpp"

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
// Counts heap allocations, to show what one dispatch costs beyond the CPU time.
static std::atomic<long> allocations{0};
// Replaces the global operator for the whole program, so allocations by the libraries count too. A
// size of zero becomes 1 because malloc(0) may return null, which would be mistaken for exhaustion
// here.
void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The memory came from malloc above, so both forms of delete must hand it to free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vellum::server {
namespace {

// Keeps the reply in memory, recycling its buffers as a connection would.
class NullWriter final : public http::ResponseWriter {
 public:
  http::HeaderMap& Header() override { return header_; }
  void WriteHeader(int code) override { status = code; }
  asio::awaitable<http::WriteResult> Write(std::string_view bytes) override {
    body.append(bytes);
    co_return http::WriteResult{bytes.size(), {}};
  }
  asio::awaitable<http::WriteResult> WriteFile(int, std::int64_t, std::int64_t,
                                               const http::FileStamp&) override {
    co_return http::WriteResult{};
  }
  // Run calls this before each dispatch; a status still 0 afterwards means no header was written.
  void Clear() {
    header_.Clear();
    body.clear();
    status = 0;
  }
  int status = 0;
  std::string body;

 private:
  http::HeaderMap header_;
};

asio::awaitable<Error> Ok(RequestContext& c) {
  co_return co_await c.SendBytes(200, "text/plain", "ok");
}

void Run(benchmark::State& state, std::string_view method, std::string_view path,
         std::string_view query) {
  Server server;
  server.AddRoute("GET", "/images*", Ok);
  server.AddRoute("GET", "/css*", Ok);
  server.AddRoute("GET", "/", Ok);
  http::Request request;
  request.method = method;
  request.path = path;
  request.target = path;
  request.raw_query = query;
  NullWriter writer;
  asio::io_context io;
  long before = 0;
  for (auto _ : state) {
    // The baseline is taken inside the first iteration, with 0 meaning not yet taken, so that
    // building the server and its routes is left out of the count.
    if (before == 0) before = allocations.load();
    writer.Clear();
    // The coroutine refers to request and writer, which outlive it because run() returns only
    // after it has finished.
    asio::co_spawn(io, server.Dispatch(request, writer), asio::detached);
    io.run();
    io.restart();
    benchmark::DoNotOptimize(writer.body.data());
  }
  // kAvgIterations divides the difference by the iterations: 400 allocations over 100 dispatches
  // show as 4.
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocations.load() - before),
                                                benchmark::Counter::kAvgIterations);
  // Clear resets the status every time, so this looks at the last dispatch only.
  if (writer.status == 0) state.SkipWithError("no reply");
}

void BM_DispatchNotFound(benchmark::State& s) { Run(s, "GET", "/nothing", ""); }
void BM_DispatchNotFoundPretty(benchmark::State& s) { Run(s, "GET", "/nothing", "pretty"); }
// The path "/" is registered, but for GET alone, so the POST finds the path and not the method.
void BM_DispatchWrongMethod(benchmark::State& s) { Run(s, "POST", "/", ""); }
void BM_DispatchRouted(benchmark::State& s) { Run(s, "GET", "/css/site.css", ""); }
BENCHMARK(BM_DispatchNotFound);
BENCHMARK(BM_DispatchNotFoundPretty);
BENCHMARK(BM_DispatchWrongMethod);
BENCHMARK(BM_DispatchRouted);

}  // namespace
}  // namespace vellum::server
