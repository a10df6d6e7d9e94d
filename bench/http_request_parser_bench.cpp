// CPU cost of parsing typical request heads.

#include <benchmark/benchmark.h>

#include <string>

#include "http/request_parser.hpp"

namespace {

// Times ParseRequestHead on two complete heads held in memory: a bare one with only a Host field,
// and a browser-like one with many fields, an encoded path and a query. Both benchmarks go through
// Parse, which fills the same Request again in each pass.
const std::string kLoadTestHead = "GET / HTTP/1.1\r\nHost: localhost:5000\r\n\r\n";

const std::string kBrowserHead =
    "GET /images/logo%20small.png?v=3 HTTP/1.1\r\n"
    "Host: vellum.example\r\n"
    "User-Agent: Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0\r\n"
    "Accept: image/avif,image/webp,image/png,image/svg+xml,image/*;q=0.8,*/*;q=0.5\r\n"
    "Accept-Language: en-GB,en;q=0.7,de;q=0.3\r\n"
    "Accept-Encoding: gzip, deflate, br, zstd\r\n"
    "Connection: keep-alive\r\n"
    "Referer: https://vellum.example/\r\n"
    "If-Modified-Since: Tue, 03 Jun 2025 10:00:00 GMT\r\n"
    "If-None-Match: \"5e1a-61e3f2\"\r\n"
    "Sec-Fetch-Dest: image\r\n"
    "Sec-Fetch-Mode: no-cors\r\n"
    "Sec-Fetch-Site: same-origin\r\n"
    "Priority: u=5, i\r\n"
    "\r\n";

void Parse(benchmark::State& state, const std::string& head) {
  vellum::http::Request request;
  for (auto _ : state) {
    auto r = vellum::http::ParseRequestHead(head, request);
    benchmark::DoNotOptimize(r);
    benchmark::DoNotOptimize(request.path);
  }
  // Counts the whole head once per pass, so the short and the long head can be compared per byte
  // as well as per request.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * head.size()));
}

void BM_ParseLoadTestHead(benchmark::State& state) { Parse(state, kLoadTestHead); }
void BM_ParseBrowserHead(benchmark::State& state) { Parse(state, kBrowserHead); }

BENCHMARK(BM_ParseLoadTestHead);
BENCHMARK(BM_ParseBrowserHead);

}  // namespace
