/*
 * Captures up to 64 frames of the calling thread and joins their symbol texts into lines.
 */
#include "http/stack_trace.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <string_view>

namespace vellum::http {

namespace {
constexpr std::size_t kMaxTraceBytes = 65536;
}  // namespace

std::string StackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out;
  char** symbols = ::backtrace_symbols(frames, n);
  if (symbols == nullptr) return out;
  for (int i = 0; i < n; ++i) {
    std::string_view line(symbols[i]);
    // A line that would pass the limit is left out whole, newline counted.
    if (out.size() + line.size() + 1 > kMaxTraceBytes) break;
    out.append(line);
    out.push_back('\n');
  }
  // One block holds the pointers and their texts, so a single free releases both.
  std::free(symbols);
  return out;
}

}  // namespace vellum::http
