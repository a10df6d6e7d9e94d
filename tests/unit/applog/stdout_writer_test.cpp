/*
 * Checks the functions that put log lines on a descriptor: direct writes, per-thread queues and
 * the prefixed server error log. WriteOutput is called from several threads on a pipe, a socket
 * and a file, and then made to fail. The queue tests turn threads into collectors with
 * CollectQueuedOutput and read the file back between steps to see when queued lines come out. An
 * Error that tests false means success.
 */
#include "applog/stdout_writer.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "applog/server_error_log.hpp"
#include "pipe_capture.hpp"

namespace vellum::applog {
namespace {

using testing::PipeCapture;

// Writers on several threads, each alternating lines far above and well below the pipe's
// atomic write size; every line must arrive whole, whatever kind of file takes them.
std::string WriteMixedLines(int fd, const std::function<std::string()>& drain) {
  constexpr int kThreads = 4, kLines = 40;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([fd, t] {
      const char c = static_cast<char>('a' + t);
      const std::string long_line = std::string(20000, c) + "\n";
      const std::string short_line = std::string(200, c) + "\n";
      for (int i = 0; i < kLines; ++i) {
        EXPECT_FALSE(WriteOutput(fd, i % 2 == 0 ? long_line : short_line));
      }
    });
  }
  std::string received;
  // Each thread sends 20 long and 20 short lines, so 4 * 20 * 20202 = 1616160 bytes arrive.
  // Draining comes before the joins because a pipe or socket buffer holds far less than that and
  // the writers would block for good. A file takes everything without a reader, so its caller
  // passes no drain.
  const std::size_t total = kThreads * (kLines / 2) * (20001 + 201);
  while (drain && received.size() < total) received += drain();
  for (auto& w : writers) w.join();
  return received;
}

void ExpectWholeLines(std::string_view received) {
  std::size_t lines = 0;
  while (!received.empty()) {
    const std::size_t end = received.find('\n');
    ASSERT_NE(end, std::string_view::npos);
    const std::string_view line = received.substr(0, end);
    // A line repeats one letter at one of two lengths, so a mix of two writers shows up as a wrong
    // length or a second letter.
    ASSERT_TRUE(line.size() == 20000 || line.size() == 200) << "line " << lines;
    ASSERT_EQ(line.find_first_not_of(line.front()), std::string_view::npos) << "line " << lines;
    received.remove_prefix(end + 1);
    ++lines;
  }
  // 4 threads with 40 lines each.
  EXPECT_EQ(lines, 160u);
}

TEST(WriteOutput, ConcurrentLinesStayWhole) {
  {
    PipeCapture out;
    ExpectWholeLines(WriteMixedLines(out.fd(), [&] {
      pollfd p{out.read_fd(), POLLIN, 0};
      // The reading end does not block, so poll waits up to a second for data and keeps the drain
      // loop from spinning.
      poll(&p, 1, 1000);
      return out.Take();
    }));
  }
  {
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    ExpectWholeLines(WriteMixedLines(pair[1], [&] {
      char buf[65536];
      ssize_t n = read(pair[0], buf, sizeof buf);
      return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
    }));
    close(pair[0]);
    close(pair[1]);
  }
  {
    FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    const int fd = fileno(file);
    WriteMixedLines(fd, nullptr);
    // Seeking to the end returns the file's size, and pread then reads from offset 0 whatever the
    // file position is.
    std::string received(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)), '\0');
    ASSERT_EQ(pread(fd, received.data(), received.size(), 0),
              static_cast<ssize_t>(received.size()));
    std::fclose(file);
    ExpectWholeLines(received);
  }
}

TEST(WriteOutput, ReportsFailures) {
  EXPECT_TRUE(WriteOutput(-1, "x\n"));
  // With nothing to write, even a bad descriptor gives no error.
  EXPECT_FALSE(WriteOutput(-1, ""));

  // With SIGPIPE ignored by the parent, a closed pipe is just a failed write.
  PipeCapture out;
  out.CloseReader();
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  const Error err = WriteOutput(out.fd(), "x\n");
  // The old action comes back before the assertions, since a failed ASSERT_TRUE returns at once
  // and would leave SIGPIPE ignored for later tests.
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write: Broken pipe");
}

TEST(WriteOutputDeathTest, ClosedPipeEndsTheProcessBySigpipeEvenWhenBlocked) {
  PipeCapture out;
  out.CloseReader();
  // The block runs in a child process, so the signal mask of the test process stays as it was. A
  // blocked SIGPIPE would normally stay pending, yet the child has to die by it.
  EXPECT_EXIT(
      {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        (void)WriteOutput(out.fd(), "x\n");
      },
      ::testing::KilledBySignal(SIGPIPE), "");
}

// What a file holds so far.
std::string Contents(int fd) {
  std::string out;
  char buf[8192];
  // Reads by explicit offset, so the file position that the writers share through this descriptor
  // does not move. End of file and a failed read both end the loop.
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// A collecting thread holds its lines until its loop flushes them, writes them before any
// line of its own that goes out at once, never lets the queue pass 64 KiB, and leaves none
// behind when it ends.
TEST(QueueOutput, CollectingThreadKeepsOrderAndBounds) {
  // mkstemp replaces the X characters in place, so the name has to be a writable array. It is
  // unlinked right after opening, and the file then lives until its descriptor closes.
  char name[] = "/tmp/vellum-queue-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string seen_before_flush, seen_after_write, seen_after_flush, seen_at_bound;
  // The snapshots are taken inside the worker, between the calls that fill and flush its own
  // queue, and compared after the join.
  std::thread worker([&] {
    CollectQueuedOutput();
    EXPECT_FALSE(QueueOutput(fd, "a\n"));
    EXPECT_FALSE(QueueOutput(fd, "b\n"));
    seen_before_flush = Contents(fd);
    EXPECT_FALSE(WriteOutput(fd, "c\n"));
    seen_after_write = Contents(fd);
    EXPECT_FALSE(QueueOutput(fd, "d\n"));
    FlushQueuedOutput();
    seen_after_flush = Contents(fd);
    const std::string line = std::string(999, 'x') + "\n";
    // The queue is empty at this point. 65 lines of 1000 bytes make 65000, within the 65536
    // allowed; the 66th would make 66000, so the queued lines are written first and it starts a
    // new queue.
    for (int i = 0; i < 66; ++i) EXPECT_FALSE(QueueOutput(fd, line));
    seen_at_bound = Contents(fd);
    EXPECT_FALSE(QueueOutput(fd, "last\n"));
  });
  // The join also waits for what the thread writes as it ends, so the later read finds the last
  // two queued lines in the file.
  worker.join();
  EXPECT_EQ(seen_before_flush, "");
  EXPECT_EQ(seen_after_write, "a\nb\nc\n");
  EXPECT_EQ(seen_after_flush, "a\nb\nc\nd\n");
  EXPECT_EQ(seen_at_bound.size(), 8 + 65 * 1000u);  // 65 lines fit 64 KiB, the 66th waits
  EXPECT_EQ(Contents(fd), seen_at_bound + std::string(999, 'x') + "\nlast\n");
  // Other threads write at once.
  EXPECT_FALSE(QueueOutput(fd, "now\n"));
  EXPECT_TRUE(Contents(fd).ends_with("last\nnow\n"));
  ::close(fd);
}

// The quit dump and a fatal record first write what every worker still holds.
TEST(QueueOutput, FlushAllWritesEveryThreadsQueue) {
  char name[] = "/tmp/vellum-queue-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::mutex m;
  std::condition_variable cv;
  // Counts the workers that have queued their line, up to 2; the main thread then sets 3 to let
  // them end. Guarded by m.
  int stage = 0;
  auto worker = [&](const char* line) {
    CollectQueuedOutput();
    EXPECT_FALSE(QueueOutput(fd, line));
    std::unique_lock lock(m);
    ++stage;
    // Both workers and the main thread wait on one condition variable for different stages, so
    // waking a single waiter could pick the wrong one.
    cv.notify_all();
    // Keeps the worker alive until the flush is done. If it ended earlier, it would write its
    // queue itself and the test would not show what FlushAllQueuedOutput does.
    cv.wait(lock, [&] { return stage >= 3; });
  };
  std::thread one(worker, "one\n"), two(worker, "two\n");
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return stage == 2; });
  }
  FlushAllQueuedOutput();
  const std::string flushed = Contents(fd);
  {
    std::lock_guard lock(m);
    stage = 3;
  }
  cv.notify_all();
  one.join();
  two.join();
  // Lines of different threads have no fixed order between them, so both orders pass.
  EXPECT_TRUE(flushed == "one\ntwo\n" || flushed == "two\none\n") << flushed;
  EXPECT_EQ(Contents(fd), flushed);  // nothing written twice
  ::close(fd);
}

TEST(ServerErrorLog, PrefixedLineWithOneNewline) {
  struct Case {
    std::string_view message;
    std::string_view want;
  };
  // A newline is added where the message does not already end in one. Inner newlines pass through,
  // and an empty message still gives the prefix and a newline.
  const Case kCases[] = {
      {"http: Accept error: accept tcp [::]:5000: accept4: too many open files; retrying in 5ms",
       "vellum: http: Accept error: accept tcp [::]:5000: accept4: too many open files; "
       "retrying in 5ms\n"},
      {"ends in a newline\n", "vellum: ends in a newline\n"},
      {"", "vellum: \n"},
      {"two\nlines", "vellum: two\nlines\n"},
  };
  PipeCapture out;
  ServerErrorLog log("vellum: ", out.fd());
  EXPECT_EQ(log.output(), out.fd());
  for (const auto& c : kCases) {
    log.Write(c.message);
    EXPECT_EQ(out.Take(), c.want);
  }
}

}  // namespace
}  // namespace vellum::applog
