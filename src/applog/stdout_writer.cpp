#include "applog/stdout_writer.hpp"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>

namespace vellum::applog {
namespace {

// Writers whose single write(2) the kernel already keeps whole share this lock; every other
// write holds it alone, so no shared writer can land inside a line written in pieces.
std::shared_mutex& OutputLock() {
  // Never destroyed: worker threads may still log while the process exits.
  static auto* lock = new std::shared_mutex;
  return *lock;
}

// How far the kernel keeps one write(2) whole and apart from concurrent writes.
enum class Atomicity : unsigned char {
  kUnknown,
  kWhole,        // a regular file: each write is completed and serialised on the open file
  kUpToPipeBuf,  // a pipe: writes of at most PIPE_BUF bytes
  kNone,         // a terminal, a socket or anything else
};

Atomicity AtomicityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Atomicity::kNone;
  if (S_ISREG(st.st_mode)) return Atomicity::kWhole;
  if (S_ISFIFO(st.st_mode)) return Atomicity::kUpToPipeBuf;
  return Atomicity::kNone;
}

// Standard output is the access log's destination on every request, so its kind is learnt
// once; vellum never redirects it. Other descriptors are rare and asked each time.
Atomicity AtomicityFor(int fd) {
  if (fd != STDOUT_FILENO) return AtomicityOf(fd);
  static std::atomic<Atomicity> stdout_kind{Atomicity::kUnknown};
  Atomicity kind = stdout_kind.load(std::memory_order_relaxed);
  if (kind == Atomicity::kUnknown) {
    kind = AtomicityOf(fd);
    stdout_kind.store(kind, std::memory_order_relaxed);
  }
  return kind;
}

bool WholeInOneWrite(Atomicity kind, std::size_t size) {
  return kind == Atomicity::kWhole || (kind == Atomicity::kUpToPipeBuf && size <= PIPE_BUF);
}

// Worker threads block SIGPIPE so that their socket writes fail with EPIPE instead of ending
// the process; a closed standard output must end it all the same.
[[noreturn]] void DieOfSigpipe() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  kill(getpid(), SIGPIPE);
  // Unblocking delivers the pending signal to this thread if no other thread took it.
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGPIPE);
  _exit(128 + SIGPIPE);
}

Error WriteFailure(int err) {
  if (err == EPIPE) {
    // With SIGPIPE ignored by whoever started us, a failed write is all there is.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && !(current.sa_flags & SA_SIGINFO) &&
        current.sa_handler == SIG_DFL) {
      DieOfSigpipe();
    }
  }
  return Error::Message("write: " + std::error_code(err, std::generic_category()).message());
}

// Writes what is left of `line`, retrying partial writes; the caller holds the lock alone.
Error WriteRest(int fd, std::string_view line) {
  while (!line.empty()) {
    ssize_t n = write(fd, line.data(), line.size());
    if (n >= 0) {
      line.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // A non-blocking descriptor inherited from the parent: wait until it drains.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, -1) >= 0 || errno == EINTR) continue;
      err = errno;
    }
    return WriteFailure(err);
  }
  return {};
}

}  // namespace

Error WriteOutput(int fd, std::string_view line) {
  if (line.empty()) return {};
  if (WholeInOneWrite(AtomicityFor(fd), line.size())) {
    std::shared_lock shared(OutputLock());
    ssize_t n;
    do {
      n = write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    if (n >= 0 && static_cast<std::size_t>(n) == line.size()) return {};
    const int err = n < 0 ? errno : 0;
    // Nothing was written by a full non-blocking pipe, and a regular file stops short only
    // when the disk is full: the rest is retried alone.
    if (n < 0 && err != EAGAIN && err != EWOULDBLOCK) return WriteFailure(err);
    if (n > 0) line.remove_prefix(static_cast<std::size_t>(n));
  }
  std::unique_lock exclusive(OutputLock());
  return WriteRest(fd, line);
}

Error WriteStdout(std::string_view line) { return WriteOutput(STDOUT_FILENO, line); }

}  // namespace vellum::applog
