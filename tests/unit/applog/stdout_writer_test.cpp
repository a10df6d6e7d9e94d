#include "applog/stdout_writer.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <thread>
#include <vector>

#include "applog/server_error_log.hpp"
#include "pipe_capture.hpp"

namespace vellum::applog {
namespace {

using testing::PipeCapture;

TEST(WriteOutput, ConcurrentLongLinesStayWhole) {
  PipeCapture out;
  constexpr int kThreads = 4, kLines = 50;
  constexpr std::size_t kLength = 20000;  // far above the pipe's atomic write size
  std::string received;
  std::thread reader([&] {
    pollfd p{out.read_fd(), POLLIN, 0};
    while (received.size() < kThreads * kLines * (kLength + 1)) {
      poll(&p, 1, 1000);
      received += out.Take();
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      const std::string line = std::string(kLength, static_cast<char>('a' + t)) + "\n";
      for (int i = 0; i < kLines; ++i) EXPECT_FALSE(WriteOutput(out.fd(), line));
    });
  }
  for (auto& w : writers) w.join();
  reader.join();

  std::size_t lines = 0;
  for (std::size_t pos = 0; pos < received.size(); pos += kLength + 1, ++lines) {
    const char c = received[pos];
    ASSERT_EQ(received.find_first_not_of(c, pos), pos + kLength) << "line " << lines;
    ASSERT_EQ(received[pos + kLength], '\n');
  }
  EXPECT_EQ(lines, std::size_t{kThreads * kLines});
}

TEST(WriteOutput, ReportsFailures) {
  EXPECT_TRUE(WriteOutput(-1, "x\n"));
  EXPECT_FALSE(WriteOutput(-1, ""));

  // With SIGPIPE ignored by the parent, a closed pipe is just a failed write.
  PipeCapture out;
  out.CloseReader();
  struct sigaction ignore {
  }, saved{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &saved);
  const Error err = WriteOutput(out.fd(), "x\n");
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "write: Broken pipe");
}

TEST(WriteOutputDeathTest, ClosedPipeEndsTheProcessBySigpipeEvenWhenBlocked) {
  PipeCapture out;
  out.CloseReader();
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

TEST(ServerErrorLog, PrefixedLineWithOneNewline) {
  struct Case {
    std::string_view message;
    std::string_view want;
  };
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
