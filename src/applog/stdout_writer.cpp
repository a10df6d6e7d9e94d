#include "applog/stdout_writer.hpp"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <system_error>

namespace vellum::applog {
namespace {

std::mutex& OutputMutex() {
  // Never destroyed: worker threads may still log while the process exits.
  static auto* mutex = new std::mutex;
  return *mutex;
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

}  // namespace

Error WriteOutput(int fd, std::string_view line) {
  std::lock_guard lock(OutputMutex());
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
  return {};
}

Error WriteStdout(std::string_view line) { return WriteOutput(STDOUT_FILENO, line); }

}  // namespace vellum::applog
