// Cost of forming one access-log line, the work every request pays for after its handler.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "accesslog/client_address.hpp"
#include "accesslog/line_format.hpp"
#include "applog/timestamp.hpp"

namespace {

using vellum::accesslog::AccessLineValues;
using vellum::accesslog::LineFormat;

// Times how one access-log line is formed from ready values, and how its timestamp alone is
// appended. Both line benchmarks parse the default format before their loops; each pass then takes
// a new time, clears one reused string and appends to it, so parsing the format is not timed.
// TypicalValues describes a successful image request, and the error benchmark overrides the fields
// that differ for a 404.
AccessLineValues TypicalValues() {
  AccessLineValues v;
  v.time = std::chrono::system_clock::now();
  v.remote_ip = vellum::accesslog::ClientAddress("", "", "192.0.2.7:51234");
  v.host = "localhost:5000";
  v.method = "GET";
  v.uri = "/images/logo.png?v=3";
  v.user_agent = "Mozilla/5.0 (X11; Linux x86_64; rv:120.0) Gecko/20100101 Firefox/120.0";
  v.status = 200;
  v.latency_ns = 48'213;
  v.bytes_out = 18'342;
  return v;
}

void BM_FormLine(benchmark::State& state) {
  const LineFormat format = LineFormat::Parse(vellum::accesslog::kDefaultLineFormat);
  AccessLineValues v = TypicalValues();
  std::string line;
  for (auto _ : state) {
    v.time = std::chrono::system_clock::now();
    // Append adds to the end, so without this the line would grow with each pass.
    line.clear();
    format.Append(line, v);
    benchmark::DoNotOptimize(line.data());
  }
  // The string still holds the last pass's line here, so its size is that of one line.
  state.SetLabel(std::to_string(line.size()) + " bytes/line");
}
BENCHMARK(BM_FormLine);

void BM_FormLineWithError(benchmark::State& state) {
  const LineFormat format = LineFormat::Parse(vellum::accesslog::kDefaultLineFormat);
  AccessLineValues v = TypicalValues();
  v.uri = "/nothing-here?a=<b>&c=d";
  v.status = 404;
  v.error = "code=404, message=Not Found";
  v.bytes_out = 24;
  std::string line;
  for (auto _ : state) {
    v.time = std::chrono::system_clock::now();
    line.clear();
    format.Append(line, v);
    benchmark::DoNotOptimize(line.data());
  }
}
BENCHMARK(BM_FormLineWithError);

void BM_Timestamp(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    out.clear();
    vellum::applog::AppendTimestamp(out, std::chrono::system_clock::now());
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_Timestamp);

}  // namespace
