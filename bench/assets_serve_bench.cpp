// CPU cost of the static-file path: the pure parsers, and one whole GET of a small file
// through the route handler (open, fstat, read, headers) into an in-memory writer.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "assets/asset_handler.hpp"
#include "assets/asset_root.hpp"
#include "assets/byte_ranges.hpp"
#include "http/http_date.hpp"
#include "server/server.hpp"

namespace {

using namespace vellum;

// Under HTTP's range rules, a 4096-byte file turns this header into 0-499, 1000-1499 and, for the
// suffix form, the last 200 bytes, 3896-4095.
void BM_ParseRanges(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(assets::ParseRanges("bytes=0-499, 1000-1499, -200", 4096));
  }
}
BENCHMARK(BM_ParseRanges);

void BM_ParseHttpDate(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(http::ParseHttpDate("Sun, 06 Nov 1994 08:49:37 GMT"));
  }
}
BENCHMARK(BM_ParseHttpDate);

void BM_FormatHttpDate(benchmark::State& state) {
  std::int64_t t = 784111777;
  // The time moves on a second per iteration, so no call asks for the same date as the one before.
  for (auto _ : state) benchmark::DoNotOptimize(http::FormatHttpDate(t++));
}
BENCHMARK(BM_FormatHttpDate);

void BM_CleanPath(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(assets::CleanPath("icons/./small/../logo.png"));
}
BENCHMARK(BM_CleanPath);

class NullWriter : public http::ResponseWriter {
 public:
  http::HeaderMap& Header() override { return header; }
  void WriteHeader(int) override {}
  asio::awaitable<http::WriteResult> Write(std::string_view bytes) override {
    co_return http::WriteResult{bytes.size(), {}};
  }
  // Claims the full count as written without touching the descriptor, so body bytes handed over
  // this way cost no file reads here.
  asio::awaitable<http::WriteResult> WriteFile(int, std::int64_t, std::int64_t count,
                                               const http::FileStamp&) override {
    co_return http::WriteResult{static_cast<std::uint64_t>(count), {}};
  }
  http::HeaderMap header;
};

// One GET of a file of state.range(0) bytes, from the route's captured value to the last
// body byte.
void BM_ServeFile(benchmark::State& state) {
  // Must be a writable array: mkdtemp replaces the X's in place, and the directory's path is then
  // read back from it.
  char tmpl[] = "/tmp/vellum-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) {
    state.SkipWithError("mkdtemp");
    return;
  }
  const std::filesystem::path dir = tmpl;
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // first GET. The argument must be at least 8, since the prefix takes 8 bytes: 2048 gives 8 +
  // 2040.
  std::ofstream(dir / "bench.png", std::ios::binary)
      << std::string("\x89PNG\r\n\x1a\n", 8) << std::string(state.range(0) - 8, 'x');
  server::Server server;
  const server::RouteHandler handler =
      assets::AssetHandler(std::make_shared<const assets::AssetRoot>(dir.string(), "."));
  http::Request request;
  request.method = "GET";
  request.path = "/images/bench.png";
  NullWriter writer;
  server::RequestContext context(server);
  asio::io_context io;
  for (auto _ : state) {
    writer.header.Clear();
    context.Reset(request, writer);
    // The handler is called directly, with no routing to fill the wildcard, so it is set by hand
    // after each Reset.
    context.SetParam("*", "/bench.png");
    asio::co_spawn(io, handler(context), asio::detached);
    io.run();
    // run() leaves the context stopped once it is out of work; without restart() the next run()
    // would return at once and serve nothing.
    io.restart();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ServeFile)->Arg(2048)->Arg(4096)->Arg(1 << 20);

}  // namespace
