#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace vellum::applog::testing {

/// A pipe whose reading end drains without blocking: write to `fd()`, then `Take()` what
/// arrived so far.
class PipeCapture {
 public:
  PipeCapture() {
    if (pipe2(fds_, O_CLOEXEC) != 0) fds_[0] = fds_[1] = -1;
    if (fds_[0] >= 0) fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~PipeCapture() {
    for (int fd : fds_) {
      if (fd >= 0) close(fd);
    }
  }
  PipeCapture(const PipeCapture&) = delete;
  PipeCapture& operator=(const PipeCapture&) = delete;

  int fd() const { return fds_[1]; }
  int read_fd() const { return fds_[0]; }
  void CloseReader() {
    close(fds_[0]);
    fds_[0] = -1;
  }

  std::string Take() {
    std::string out;
    char buf[4096];
    for (;;) {
      ssize_t n = read(fds_[0], buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int fds_[2];
};

/// A pseudo-terminal pair: `terminal()` answers the terminal-attributes query.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
      if (const char* name = ptsname(master_))
        terminal_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    }
  }
  ~PseudoTerminal() {
    if (terminal_ >= 0) close(terminal_);
    if (master_ >= 0) close(master_);
  }
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  bool ok() const { return terminal_ >= 0; }
  int terminal() const { return terminal_; }

 private:
  int master_ = -1;
  int terminal_ = -1;
};

/// Puts `fd` in place of standard output for the object's lifetime.
class StdoutSwap {
 public:
  explicit StdoutSwap(int fd) : saved_(dup(STDOUT_FILENO)) { dup2(fd, STDOUT_FILENO); }
  ~StdoutSwap() {
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
  }
  StdoutSwap(const StdoutSwap&) = delete;
  StdoutSwap& operator=(const StdoutSwap&) = delete;

 private:
  int saved_;
};

}  // namespace vellum::applog::testing
