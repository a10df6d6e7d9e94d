#include "http/worker_reactor.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>

namespace vellum::http {
namespace {

// A worker's event loop on the calling thread, as the worker pool makes one; the thread
// should end with it, since the thread keeps pointing at its reactor.
struct Worker {
  Worker() {
    reactor = new WorkerReactor(context);
    asio::add_service<asio::detail::reactor>(context, reactor);
    reactor->BindToThread();
    asio::steady_timer starts_the_reactor(context);
  }
  // Runs the loop until `done` holds, for at most a second.
  template <typename Predicate>
  void RunUntil(Predicate done) {
    for (int i = 0; i < 100 && !done(); ++i) context.run_for(std::chrono::milliseconds(10));
  }

  asio::io_context context{1};
  WorkerReactor* reactor = nullptr;  // owned by the context
  asio::executor_work_guard<asio::io_context::executor_type> guard{context.get_executor()};
};

// Counts its runs, and says when it is destroyed.
struct Probe {
  int runs = 0;
  bool destroyed = false;
};
struct Owned {
  explicit Owned(Probe& p) : probe(p) {}
  ~Owned() { probe.destroyed = true; }
  Probe& probe;
};

// Sets a waiter that owns an Owned of `probe`: as small as a pointer, or larger.
void WaitFor(SocketReadiness& readiness, bool large, Probe& probe) {
  auto owned = std::make_unique<Owned>(probe);
  if (!large) {
    readiness.OnReadable([owned = std::move(owned)] { ++owned->probe.runs; });
    return;
  }
  std::array<char, 64> padding{};
  readiness.OnReadable([owned = std::move(owned), padding] {
    ++owned->probe.runs;
    (void)padding;
  });
}

// Waits for input with a waiter kept in place or on the heap, then leaves one waiting.
void WaitOnce(bool large) {
  SCOPED_TRACE(large ? "on the heap" : "in place");
  Probe ran;
  Probe left;
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0);
  {
    std::optional<Worker> worker(std::in_place);
    SocketReadiness readiness;
    ASSERT_TRUE(readiness.Attach(fds[0]));
    readiness.Drained();  // as a read that found nothing says
    WaitFor(readiness, large, ran);
    worker->context.run_for(std::chrono::milliseconds(50));  // nothing has arrived yet
    EXPECT_EQ(ran.runs, 0);
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    worker->RunUntil([&] { return ran.runs > 0; });
    EXPECT_EQ(ran.runs, 1);
    EXPECT_TRUE(ran.destroyed);  // a waiter goes once it has run

    char byte;
    ASSERT_EQ(::read(fds[0], &byte, 1), 1);
    readiness.Drained();
    WaitFor(readiness, large, left);
    worker->context.run_for(std::chrono::milliseconds(50));
    EXPECT_EQ(left.runs, 0);
    EXPECT_FALSE(left.destroyed);
    ::close(fds[0]);
    worker.reset();  // SocketReadiness outlives the loop, as a connection owned by its waiter
    EXPECT_TRUE(left.destroyed);
  }
  EXPECT_EQ(left.runs, 0);
  ::close(fds[1]);
}

// Waiting functions as small as a pointer are kept in place, larger ones on the heap; either
// runs once when input arrives, and one still waiting goes, with what it owns, with its worker.
TEST(SocketReadiness, WaitersRunOnceAndGoWithTheirWorker) {
  for (bool large : {false, true}) std::thread([large] { WaitOnce(large); }).join();
}

}  // namespace
}  // namespace vellum::http
