#include "applog/stdout_writer.hpp"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <utility>

#include "text/read_mostly_lock.hpp"

namespace vellum::applog {
namespace {

// Writers whose single write(2) the kernel already keeps whole share this lock; every other
// write holds it alone, so no shared writer can land inside a line written in pieces.
text::ReadMostlyLock& OutputLock() {
  // Never destroyed: worker threads may still log while the process exits.
  static auto* lock = new text::ReadMostlyLock;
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

// Whether the last byte written to the descriptor ends a line. A write cut short (a full disk
// stops a regular file's write in the middle of a line) leaves it false, and then the next
// write begins with a newline, so that the line it carries starts on a fresh line instead of
// joining the cut one; the bytes of the cut line that did not fit are lost with it. Kept for
// the descriptors that can be standard output and a few more; others are never marked.
constexpr int kTrackedDescriptors = 64;
std::atomic<bool> cut_line[kTrackedDescriptors];

bool LineIsCut(int fd) {
  return fd >= 0 && fd < kTrackedDescriptors && cut_line[fd].load(std::memory_order_acquire);
}

// Notes that the bytes written last to `fd` were `written`.
void NoteWritten(int fd, std::string_view written) {
  if (fd < 0 || fd >= kTrackedDescriptors || written.empty()) return;
  cut_line[fd].store(written.back() != '\n', std::memory_order_release);
}

// Writes what is left of `line`, retrying partial writes; the caller holds the lock alone.
// `continues` when the start of `line` went out already, so that no newline may come first.
Error WriteRest(int fd, std::string_view line, bool continues) {
  bool newline_first = !continues && LineIsCut(fd);
  while (newline_first || !line.empty()) {
    char newline = '\n';
    iovec parts[2];
    int count = 0;
    if (newline_first) parts[count++] = iovec{&newline, 1};
    if (!line.empty()) parts[count++] = iovec{const_cast<char*>(line.data()), line.size()};
    ssize_t n = writev(fd, parts, count);
    if (n >= 0) {
      auto taken = static_cast<std::size_t>(n);
      if (newline_first && taken > 0) {
        newline_first = false;
        NoteWritten(fd, "\n");
        --taken;
      }
      NoteWritten(fd, line.substr(0, taken));
      line.remove_prefix(taken);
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

Error WriteNow(int fd, std::string_view line) {
  if (line.empty()) return {};
  bool continues = false;
  // After a cut line, the newline goes first; that write is made alone.
  if (!LineIsCut(fd) && WholeInOneWrite(AtomicityFor(fd), line.size())) {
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
    if (n > 0) {
      NoteWritten(fd, line.substr(0, static_cast<std::size_t>(n)));
      line.remove_prefix(static_cast<std::size_t>(n));
      continues = true;
    }
  }
  std::unique_lock exclusive(OutputLock());
  return WriteRest(fd, line, continues);
}

// The lines that one collecting thread has finished but not yet written. Queues are made
// once and never freed, so that the quit dump may read any of them at any time; a thread
// that ends leaves its queue, empty, to the next collecting thread.
struct OutputQueue {
  static constexpr std::size_t kBytes = 64 * 1024;
  std::atomic<bool> owned{false};  // a thread collects into it
  std::atomic<bool> busy{false};   // its thread or a final flush is using the bytes
  int fd = -1;
  std::size_t used = 0;
  char data[kBytes];
};

constexpr std::size_t kMaxQueues = 1024;
std::atomic<OutputQueue*> queues[kMaxQueues];

bool Claim(OutputQueue& q) {
  bool idle = false;
  return q.busy.compare_exchange_strong(idle, true, std::memory_order_acquire);
}

void Release(OutputQueue& q) { q.busy.store(false, std::memory_order_release); }

// The owner's claim: only a final flush can hold the queue meanwhile.
void ClaimOwn(OutputQueue& q) {
  while (!Claim(q)) sched_yield();
}

// Writes the queue's lines; the caller has claimed it.
Error WriteQueue(OutputQueue& q) {
  if (q.used == 0) return {};
  const std::size_t used = std::exchange(q.used, 0);
  return WriteNow(q.fd, std::string_view(q.data, used));
}

struct ThreadQueue {
  OutputQueue* queue = nullptr;
  ~ThreadQueue() {
    if (queue == nullptr) return;
    ClaimOwn(*queue);
    (void)WriteQueue(*queue);
    Release(*queue);
    queue->owned.store(false, std::memory_order_release);
  }
};

ThreadQueue& OwnQueue() {
  thread_local ThreadQueue own;
  return own;
}

OutputQueue* AdoptQueue() {
  for (auto& slot : queues) {
    OutputQueue* q = slot.load(std::memory_order_acquire);
    if (q == nullptr) {
      auto* made = new OutputQueue;
      made->owned.store(true, std::memory_order_relaxed);
      if (slot.compare_exchange_strong(q, made, std::memory_order_acq_rel)) return made;
      delete made;
    }
    bool free = false;
    if (q->owned.compare_exchange_strong(free, true, std::memory_order_acq_rel)) return q;
  }
  return nullptr;  // more collecting threads than queues: the rest write at once
}

}  // namespace

void CollectQueuedOutput() {
  ThreadQueue& own = OwnQueue();
  if (own.queue == nullptr) own.queue = AdoptQueue();
}

Error QueueOutput(int fd, std::string_view line) {
  OutputQueue* q = OwnQueue().queue;
  if (q == nullptr || line.size() > OutputQueue::kBytes) return WriteOutput(fd, line);
  if (line.empty()) return {};
  ClaimOwn(*q);
  Error err;
  if (q->used > 0 && (q->fd != fd || q->used + line.size() > OutputQueue::kBytes)) {
    err = WriteQueue(*q);
  }
  std::memcpy(q->data + q->used, line.data(), line.size());
  q->used += line.size();
  q->fd = fd;
  Release(*q);
  return err;
}

void FlushQueuedOutput() {
  OutputQueue* q = OwnQueue().queue;
  if (q == nullptr || q->used == 0) return;
  ClaimOwn(*q);
  // A failed write has nowhere to go: the requests it described are answered already.
  (void)WriteQueue(*q);
  Release(*q);
}

bool HoldsQueuedOutput() {
  const OutputQueue* q = OwnQueue().queue;
  return q != nullptr && q->used > 0;
}

void FlushAllQueuedOutput() {
  for (auto& slot : queues) {
    OutputQueue* q = slot.load(std::memory_order_acquire);
    if (q == nullptr) break;
    bool claimed = false;
    for (int i = 0; i < 1000 && !(claimed = Claim(*q)); ++i) sched_yield();
    if (!claimed) continue;
    std::string_view rest(q->data, q->used);
    // After a cut line, a newline first, as WriteRest does.
    bool newline_first = !rest.empty() && LineIsCut(q->fd);
    while (newline_first || !rest.empty()) {
      const ssize_t n =
          newline_first ? write(q->fd, "\n", 1) : write(q->fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (newline_first) {
        newline_first = false;
        NoteWritten(q->fd, "\n");
        continue;
      }
      NoteWritten(q->fd, rest.substr(0, static_cast<std::size_t>(n)));
      rest.remove_prefix(static_cast<std::size_t>(n));
    }
    q->used = 0;
    Release(*q);
  }
}

Error WriteOutput(int fd, std::string_view line) {
  // Lines that this thread queued before go first.
  if (OutputQueue* q = OwnQueue().queue; q != nullptr && q->used > 0) FlushQueuedOutput();
  return WriteNow(fd, line);
}

Error WriteStdout(std::string_view line) { return WriteOutput(STDOUT_FILENO, line); }

}  // namespace vellum::applog
