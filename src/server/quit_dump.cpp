#include "server/quit_dump.hpp"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>

#include "applog/stdout_writer.hpp"

namespace vellum::server {
namespace {

// The thread that took the quit signal first; the others only print their own stack.
std::atomic<pid_t> dumping_thread{0};
// The thread whose stack has just been printed, so the first can move on to the next.
std::atomic<pid_t> dumped_thread{0};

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

void WriteNumber(long value) {
  char digits[24];
  std::size_t n = 0;
  do {
    digits[sizeof digits - ++n] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0 && n < sizeof digits);
  WriteAll(digits + sizeof digits - n, n);
}

// Only async-signal-safe calls: write(2), backtrace (its unwinder loaded before any signal
// can come) and backtrace_symbols_fd, which writes without allocating.
void WriteStack(pid_t tid, const char* note) {
  WriteLiteral("thread ");
  WriteNumber(tid);
  while (*note != '\0') WriteAll(note++, 1);
  WriteLiteral(":\n");
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  WriteLiteral("\n");
}

// Asks every other thread of the process for its stack, one after another, waiting at most
// a fifth of a second for each (a thread that blocks the signal never answers).
void DumpOtherThreads(pid_t self) {
  const int dir = ::open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[4096];
  for (;;) {
    const long n = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buf + at);
      at += entry->d_reclen;
      pid_t tid = 0;
      for (const char* c = entry->d_name; *c >= '0' && *c <= '9'; ++c) tid = tid * 10 + (*c - '0');
      if (tid <= 0 || tid == self) continue;
      if (::syscall(SYS_tgkill, ::getpid(), tid, SIGQUIT) != 0) continue;
      for (int i = 0; i < 200 && dumped_thread.load() != tid; ++i) {
        const timespec ms{0, 1'000'000};
        ::nanosleep(&ms, nullptr);
      }
    }
  }
  ::close(dir);
}

void OnQuit(int) {
  const pid_t self = static_cast<pid_t>(::syscall(SYS_gettid));
  pid_t none = 0;
  if (!dumping_thread.compare_exchange_strong(none, self)) {
    WriteStack(self, "");
    dumped_thread.store(self);
    return;
  }
  // Access lines that workers still hold go out before the dump.
  applog::FlushAllQueuedOutput();
  WriteLiteral("SIGQUIT: quit\n\n");
  WriteStack(self, " (took the signal)");
  DumpOtherThreads(self);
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
