#include "server/quit_dump.hpp"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>

namespace vellum::server {
namespace {

void WriteAll(const char* text, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(STDERR_FILENO, text, size);
    if (n <= 0) return;
    text += n;
    size -= static_cast<std::size_t>(n);
  }
}

template <std::size_t N>
void WriteLiteral(const char (&text)[N]) {
  WriteAll(text, N - 1);
}

// Only async-signal-safe calls: write(2), backtrace (loaded before the signal can come)
// and backtrace_symbols_fd, which writes without allocating.
void OnQuit(int) {
  WriteLiteral("SIGQUIT: quit\n\n");
  char thread_line[64] = "thread ";
  std::size_t len = 7;
  char digits[24];
  std::size_t n = 0;
  for (long tid = ::gettid(); tid > 0 && n < sizeof digits; tid /= 10) {
    digits[n++] = static_cast<char>('0' + tid % 10);
  }
  while (n > 0) thread_line[len++] = digits[--n];
  thread_line[len++] = ':';
  thread_line[len++] = '\n';
  WriteAll(thread_line, len);
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  _exit(2);
}

}  // namespace

void InstallQuitDump() {
  // The first backtrace loads the unwinder, which may allocate; do it now, not in the handler.
  void* frame[1];
  (void)::backtrace(frame, 1);
  struct sigaction action {};
  action.sa_handler = OnQuit;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGQUIT, &action, nullptr);
}

}  // namespace vellum::server
