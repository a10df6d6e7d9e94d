#include "http/event_loop.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include "applog/stdout_writer.hpp"
#include "http/socket_readiness.hpp"
#include "http/worker_pool.hpp"

namespace vellum::http {
namespace {

using namespace std::chrono_literals;

// A loop bound to the calling thread, as a worker makes one.
struct BoundLoop {
  BoundLoop() {
    EXPECT_TRUE(loop.Open().ok());
    loop.BindToThread();
  }
  // Turns until `done` holds, for at most two seconds.
  template <typename Predicate>
  void TurnUntil(Predicate done) {
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (!done() && std::chrono::steady_clock::now() < end) {
      loop.After(10ms, [] {});  // no turn waits longer than that
      loop.Turn();
    }
  }
  // A few turns that wait for nothing in particular.
  void TurnAWhile() {
    TurnUntil([end = std::chrono::steady_clock::now() + 50ms] {
      return std::chrono::steady_clock::now() >= end;
    });
  }
  EventLoop loop;
};

struct SocketPair {
  SocketPair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds), 0); }
  ~SocketPair() {
    for (int fd : fds) {
      if (fd >= 0) ::close(fd);
    }
  }
  int fds[2] = {-1, -1};
};

// Says when it is destroyed.
struct Owned {
  explicit Owned(bool& d) : destroyed(d) {}
  ~Owned() { destroyed = true; }
  bool& destroyed;
};

// A connection waits on the listener of four loops, untaken; the loops that see it count it.
TEST(EventLoop, OneWaitingConnectionWakesOneLoop) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = "vellum-loop-test-" + std::to_string(::getpid());
  name.copy(address.sun_path + 1, name.size());  // an abstract name: nothing on disk
  const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 64), 0);

  constexpr int kLoops = 4;
  std::array<EventLoop, kLoops> loops;
  std::array<std::atomic<pid_t>, kLoops> ids{};
  std::vector<std::thread> threads;
  for (int i = 0; i < kLoops; ++i) {
    EventLoop& loop = loops[i];
    ASSERT_TRUE(loop.Open().ok());
    ASSERT_TRUE(loop.WatchListener(listener).ok());
    threads.emplace_back([&loop, &id = ids[i]] {
      id = ::gettid();
      loop.BindToThread();
      loop.Run();
    });
  }
  // Exclusion holds among loops that sleep in their wait; a loop still busy when the
  // connection comes sees it too. So each round starts once every loop's thread sleeps.
  auto all_asleep = [&] {
    for (const auto& id : ids) {
      std::ifstream stat("/proc/self/task/" + std::to_string(id.load()) + "/stat");
      std::string pid, name, state;
      if (!(stat >> pid >> name >> state) || state != "S") return false;
    }
    return true;
  };
  // A loop that is busy when a connection comes (this machine may be loaded: a thread seen
  // asleep can be woken for something else) passes the wake-up on to the next one, so a round
  // may now and then wake two. Without exclusion every round wakes all four.
  constexpr int kRounds = 10;
  int total_woken = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    for (int spins = 0; !all_asleep() && spins < 2000; ++spins) std::this_thread::sleep_for(1ms);
    std::array<std::uint64_t, kLoops> before;
    for (int i = 0; i < kLoops; ++i) before[i] = loops[i].listener_events();
    const int client = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), length), 0);
    auto count_woken = [&] {
      int n = 0;
      for (int i = 0; i < kLoops; ++i) n += loops[i].listener_events() != before[i];
      return n;
    };
    // The first wake-up may take a while on a slow build; any others would come soon after.
    for (int spins = 0; count_woken() == 0 && spins < 5000; ++spins) {
      std::this_thread::sleep_for(1ms);
    }
    std::this_thread::sleep_for(30ms);
    const int woken = count_woken();
    EXPECT_GE(woken, 1);
    total_woken += woken;
    const int taken = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(taken, 0);
    ::close(taken);
    ::close(client);
  }
  EXPECT_LE(total_woken, kRounds + kRounds / 2);
  for (EventLoop& loop : loops) loop.Stop();
  for (std::thread& t : threads) t.join();
  ::close(listener);
}

TEST(EventLoop, AWritableWaitRunsOnceTheSocketDrains) {
  BoundLoop bound;
  SocketPair pair;
  SocketReadiness readiness;
  ASSERT_TRUE(readiness.Attach(pair.fds[0]));
  const std::string block(65536, 'x');
  while (::send(pair.fds[0], block.data(), block.size(), MSG_NOSIGNAL) > 0) {
  }
  readiness.Full();
  int runs = 0;
  readiness.AsyncWaitWritable([&](std::error_code ec) {
    EXPECT_FALSE(ec);
    ++runs;
  });
  bound.TurnAWhile();
  EXPECT_EQ(runs, 0);
  std::array<char, 65536> sink;
  while (::recv(pair.fds[1], sink.data(), sink.size(), 0) > 0) {
  }
  bound.TurnUntil([&] { return runs > 0; });
  EXPECT_EQ(runs, 1);
}

// A short read says nothing is left, unless the peer's end of stream came with the data: the
// socket then stays readable, so the read that reports the end follows.
TEST(EventLoop, ThePeersEndOfStreamIsNeverTakenForAnEmptySocket) {
  for (bool reset : {false, true}) {
    SCOPED_TRACE(reset ? "reset" : "end of stream");
    BoundLoop bound;
    SocketPair pair;
    SocketReadiness readiness;
    ASSERT_TRUE(readiness.Attach(pair.fds[0]));
    readiness.Drained();
    int runs = 0;
    readiness.OnReadable([&] { ++runs; });  // registers the socket
    bound.TurnAWhile();
    ASSERT_EQ(runs, 0);
    ASSERT_EQ(::send(pair.fds[1], "GET /", 5, 0), 5);
    if (reset) {
      ::close(pair.fds[1]);
      pair.fds[1] = -1;
    } else {
      ::shutdown(pair.fds[1], SHUT_WR);
    }
    bound.TurnUntil([&] { return runs > 0; });
    ASSERT_EQ(runs, 1);
    char buffer[64];
    ASSERT_EQ(::recv(pair.fds[0], buffer, sizeof buffer, 0), 5);
    readiness.Drained();  // a short read
    EXPECT_TRUE(readiness.readable());
    readiness.OnReadable([&] { ++runs; });
    bound.TurnUntil([&] { return runs > 1; });
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(::recv(pair.fds[0], buffer, sizeof buffer, 0), 0);
  }
}

// A waiter that ends another queued socket keeps that one's waiter from running.
TEST(EventLoop, ASocketForgottenWhileQueuedIsNotRun) {
  BoundLoop bound;
  SocketPair a;
  SocketPair b;
  auto first = std::make_unique<SocketReadiness>();
  auto second = std::make_unique<SocketReadiness>();
  ASSERT_TRUE(first->Attach(a.fds[0]));
  ASSERT_TRUE(second->Attach(b.fds[0]));
  int runs = 0;
  bool first_destroyed = false;
  bool second_destroyed = false;
  first->OnReadable([&, owned = std::make_shared<Owned>(first_destroyed)] {
    ++runs;
    second.reset();
  });
  second->OnReadable([&, owned = std::make_shared<Owned>(second_destroyed)] {
    ++runs;
    first.reset();
  });
  bound.TurnUntil([&] { return runs > 0; });
  bound.TurnAWhile();
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(first_destroyed && second_destroyed);
}

// A waiter that throws ends the turn (the worker goes on with the next); the sockets queued
// behind it run then, and none runs twice.
TEST(EventLoop, AFailingWaiterLeavesTheOthersQueued) {
  BoundLoop bound;
  std::array<SocketPair, 3> pairs;
  std::array<SocketReadiness, 3> readiness;
  int runs = 0;
  bool thrown = false;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(readiness[i].Attach(pairs[i].fds[0]));
    readiness[i].OnReadable([&] {
      ++runs;
      if (!thrown) {
        thrown = true;
        throw std::runtime_error("handler failed");
      }
    });
  }
  EXPECT_THROW(bound.loop.Turn(), std::runtime_error);
  EXPECT_EQ(runs, 1);
  bound.TurnAWhile();
  EXPECT_EQ(runs, 3);
  int posted = 0;
  bound.loop.Post([&] { throw std::runtime_error("posted work failed"); });
  bound.loop.Post([&] { ++posted; });
  EXPECT_THROW(bound.TurnUntil([&] { return posted > 0; }), std::runtime_error);
  bound.TurnAWhile();
  EXPECT_EQ(posted, 1);
}

TEST(EventLoop, TimersRunWhenDueInTheirOrder) {
  BoundLoop bound;
  std::vector<int> order;
  const auto start = EventLoop::Clock::now();
  EventLoop::Clock::time_point ran_at{};
  bound.loop.After(60ms, [&] {
    order.push_back(3);
    ran_at = EventLoop::Clock::now();
  });
  bound.loop.After(20ms, [&] { order.push_back(1); });
  bound.loop.After(20ms, [&] { order.push_back(2); });
  bool resumed = false;
  // Started as a connection is: from work that runs in a turn.
  bound.loop.Post([&] {
    asio::co_spawn(
        bound.loop.context(),
        [&]() -> asio::awaitable<void> {
          co_await bound.loop.AsyncWait(40ms, asio::use_awaitable);
          resumed = true;
          order.push_back(order.size() == 2 ? 0 : -1);
        },
        asio::detached);
  });
  while (order.size() < 4) bound.loop.Turn();  // only the timers end these waits
  EXPECT_EQ(order, (std::vector<int>{1, 2, 0, 3}));
  EXPECT_TRUE(resumed);
  EXPECT_GE(ran_at - start, 60ms);
}

TEST(EventLoop, WorkPostedFromAnotherThreadWakesTheLoop) {
  EventLoop loop;
  ASSERT_TRUE(loop.Open().ok());
  std::atomic<int> runs{0};
  std::thread runner([&] {
    loop.BindToThread();
    loop.Run();  // waits for events without a timer
  });
  std::this_thread::sleep_for(20ms);
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) loop.Post([&] { ++runs; });
  });
  poster.join();
  for (int spins = 0; runs.load() < 100 && spins < 2000; ++spins) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(runs.load(), 100);
  loop.Stop();
  runner.join();
  EXPECT_GE(loop.waits(), 1u);
}

// Runs the loop on a thread of its own as a worker does: a failure that leaves Run is caught
// and the loop runs on.
struct RunningLoop {
  RunningLoop() {
    EXPECT_TRUE(loop.Open().ok());
    runner = std::thread([this] {
      loop.BindToThread();
      for (;;) {
        try {
          loop.Run();
          break;
        } catch (const std::runtime_error&) {
          ++failures;
        }
      }
      ended = true;
    });
  }
  ~RunningLoop() {
    loop.Stop();
    runner.join();
  }
  // Waits up to two seconds for `done`.
  template <typename Predicate>
  static bool Within2s(Predicate done) {
    for (int spins = 0; !done() && spins < 2000; ++spins) std::this_thread::sleep_for(1ms);
    return done();
  }
  EventLoop loop;
  std::atomic<int> failures{0};
  std::atomic<bool> ended{false};
  std::thread runner;
};

// A handler that one of the coroutines' handlers posts waits behind the next turn in the
// context; it runs before that turn sleeps.
TEST(EventLoop, HandlersPostedAfterTheTurnRunBeforeItSleeps) {
  RunningLoop running;
  std::atomic<bool> ran{false};
  running.loop.Post([&] {
    asio::io_context& context = running.loop.context();
    asio::post(context, [&] { asio::post(context, [&] { ran = true; }); });
  });
  EXPECT_TRUE(RunningLoop::Within2s([&] { return ran.load(); }));
}

// The stop holds although work of its own turn failed, and the loop goes on as a worker runs
// it, after a failure elsewhere too.
TEST(EventLoop, AStopOutlastsAFailureOfItsTurn) {
  RunningLoop running;
  std::atomic<int> runs{0};
  running.loop.Post([&] {
    asio::post(running.loop.context(), [] { throw std::runtime_error("handler failed"); });
  });
  running.loop.Post([&] { ++runs; });
  EXPECT_TRUE(RunningLoop::Within2s([&] { return runs.load() == 1 && running.failures == 1; }));
  // Both in one turn: posted from the loop's thread, they wait for its next look at the queue.
  running.loop.Post([&] {
    running.loop.Stop();
    running.loop.Post([] { throw std::runtime_error("posted work failed"); });
  });
  EXPECT_TRUE(RunningLoop::Within2s([&] { return running.ended.load(); }));
  EXPECT_EQ(running.failures.load(), 2);
}

// Many threads post, each waiting for its work to run before the next post and pausing now
// and then, so that the loop falls asleep in between; every post must wake it, whether it
// sleeps for ever, until a timer, or after writing the log lines that it held.
TEST(EventLoop, NoPostIsLeftUnseenWhileTheLoopSleeps) {
  enum class Sleep { kForEver, kUntilATimer, kAfterHeldLines };
  for (Sleep sleep : {Sleep::kForEver, Sleep::kUntilATimer, Sleep::kAfterHeldLines}) {
    SCOPED_TRACE(static_cast<int>(sleep));
    auto running = std::make_unique<RunningLoop>();
    EventLoop& loop = running->loop;
    const int sink =
        sleep == Sleep::kAfterHeldLines ? ::open("/dev/null", O_WRONLY | O_CLOEXEC) : -1;
    if (sleep == Sleep::kUntilATimer) loop.Post([&loop] { loop.After(1h, [] {}); });
    if (sleep == Sleep::kAfterHeldLines) loop.Post([] { applog::CollectQueuedOutput(); });
    constexpr int kThreads = 8;
    constexpr int kPosts = 200;
    std::atomic<int> lost{0};
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
      posters.emplace_back([&, t] {
        for (int i = 0; i < kPosts; ++i) {
          auto ran = std::make_shared<std::atomic<bool>>(false);
          loop.Post([ran, sink] {
            if (sink >= 0) {
              EXPECT_FALSE(applog::QueueOutput(sink, "line\n"));
            }
            *ran = true;
          });
          // Generous: a lost wake-up leaves the work waiting for ever.
          const auto deadline = std::chrono::steady_clock::now() + 10s;
          while (!*ran && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
          if (!*ran) {
            ++lost;
            return;
          }
          if ((i + t) % 4 == 0)
            std::this_thread::sleep_for(std::chrono::microseconds(40 * (i % 5)));
        }
      });
    }
    for (std::thread& poster : posters) poster.join();
    EXPECT_EQ(lost.load(), 0);
    if (lost.load() != 0) {
      // The loop sleeps for good and would not see its Stop either: left behind.
      running->runner.detach();
      (void)running.release();
      return;
    }
    running.reset();
    if (sink >= 0) ::close(sink);
  }
}

// A connection that owns its socket's readiness, as the server's do: its end closes the socket
// and takes the readiness out of the loop.
struct Connection {
  explicit Connection(int fd, bool& d) : fd(fd), owned(d) { EXPECT_TRUE(readiness.Attach(fd)); }
  ~Connection() { ::close(fd); }
  int fd;
  SocketReadiness readiness;
  Owned owned;
};

// Everything written to `fd` so far.
std::string Contents(int fd) {
  std::string out;
  char buf[4096];
  for (off_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, at);
    if (n <= 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
}

// The log lines that a worker finished wait in its queue while events are ready at once, for
// a millisecond at most, and leave before the loop would sleep.
TEST(EventLoop, QueuedLinesWaitWhileEventsAreReady) {
  char name[] = "/tmp/vellum-loop-lines-XXXXXX";
  const int fd = ::mkstemp(name);
  ASSERT_GE(fd, 0);
  ::unlink(name);
  std::string while_busy, once_idle, after_busy_millisecond;
  std::thread worker([&] {
    applog::CollectQueuedOutput();
    BoundLoop bound;
    EXPECT_FALSE(applog::QueueOutput(fd, "a\n"));
    bound.loop.Post([] {});  // its wake-up is ready at once
    bound.loop.Turn();
    while_busy = Contents(fd);
    bound.loop.After(10ms, [] {});
    bound.loop.Turn();
    once_idle = Contents(fd);
    EXPECT_FALSE(applog::QueueOutput(fd, "b\n"));
    const auto end = std::chrono::steady_clock::now() + 5ms;
    while (std::chrono::steady_clock::now() < end) {
      bound.loop.Post([] {});
      bound.loop.Turn();
    }
    after_busy_millisecond = Contents(fd);
  });
  worker.join();
  EXPECT_EQ(while_busy, "");
  EXPECT_EQ(once_idle, "a\n");
  EXPECT_EQ(after_busy_millisecond, "a\nb\n");
  ::close(fd);
}

// Shutting down ends what every kind of waiting function owns, and each socket leaves the loop
// before the loop's lists go.
TEST(EventLoop, ShutdownEndsWhatTheWaitersOwn) {
  std::array<bool, 5> destroyed{};
  int runs = 0;
  std::optional<BoundLoop> bound(std::in_place);
  EventLoop& loop = bound->loop;
  SocketPair reading, writing;
  {
    auto c = std::make_unique<Connection>(reading.fds[0], destroyed[0]);
    reading.fds[0] = -1;
    c->readiness.Drained();
    Connection& ref = *c;
    ref.readiness.OnReadable([&, c = std::move(c)] { ++runs; });
  }
  {
    auto c = std::make_unique<Connection>(writing.fds[0], destroyed[1]);
    writing.fds[0] = -1;
    c->readiness.Full();
    Connection& ref = *c;
    ref.readiness.AsyncWaitWritable([&, c = std::move(c)](std::error_code) { ++runs; });
  }
  loop.After(1h, [&, o = std::make_shared<Owned>(destroyed[2])] { ++runs; });
  loop.Post([&, o = std::make_shared<Owned>(destroyed[3])] { ++runs; });
  asio::co_spawn(
      loop.context(),
      [&, o = std::make_shared<Owned>(destroyed[4])]() -> asio::awaitable<void> {
        ++runs;
        co_return;
      },
      asio::detached);
  bound.reset();
  EXPECT_EQ(runs, 0);
  for (bool d : destroyed) EXPECT_TRUE(d);
}

TEST(WorkerPool, LeavesThreeQuartersOfTheDescriptorsToConnections) {
  struct Case {
    std::size_t cpus;
    std::uint64_t limit;
    std::size_t want;
  };
  const Case kCases[] = {
      {15, 1024, 15}, {15, 64, 8}, {15, 32, 4},      {15, 24, 3}, {15, 16, 2},
      {15, 8, 1},     {15, 5, 1},  {4, 1u << 20, 4}, {1, 64, 1},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(WorkerPool::CountFor(c.cpus, c.limit), c.want) << c.cpus << " " << c.limit;
  }
}

}  // namespace
}  // namespace vellum::http
