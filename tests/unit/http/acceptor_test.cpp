#include "http/acceptor.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "http/listener.hpp"
#include "http/worker_pool.hpp"
#include "test_client.hpp"

namespace vellum::http {
namespace {

using namespace std::chrono_literals;
using testing::Connect;
using testing::ReadReply;
using testing::SendAll;

// Workers that accept from one listener as the server runs them, serving "ok" to everything.
class AcceptingWorkers {
 public:
  explicit AcceptingWorkers(std::size_t count) {
    settings_.dispatch = [](const Request&, ResponseWriter& w) -> asio::awaitable<void> {
      co_await w.Write("ok");
    };
    EXPECT_FALSE(OpenListener("tcp", "127.0.0.1:0", listener_));
    port_ = std::stoi(listener_.local_address.substr(listener_.local_address.rfind(':') + 1));
    EXPECT_EQ(::fcntl(listener_.fd, F_SETFL, ::fcntl(listener_.fd, F_GETFL) | O_NONBLOCK), 0);
    EXPECT_FALSE(pool_.Start(count, listener_.fd));
    shared_.listener_fd = listener_.fd;
    shared_.settings = &settings_;
    shared_.error_text = [](const char* call, int) { return std::string(call); };
    shared_.closed = &closed_;
    for (std::size_t i = 0; i < pool_.size(); ++i) shared_.loops.push_back(&pool_.Next());
    for (EventLoop* loop : shared_.loops) {
      loop->Post([this, loop] { StartAccepting(*loop, shared_); });
    }
    supervisor_ = std::thread([this] { SuperviseAccepting(shared_); });
  }
  ~AcceptingWorkers() {
    closed_ = true;
    StopAccepting(shared_);
    supervisor_.join();
    pool_.Stop();
    ::close(listener_.fd);
  }

  int port() const { return port_; }
  std::vector<std::size_t> Counts() const {
    std::vector<std::size_t> counts;
    for (const EventLoop* loop : shared_.loops) counts.push_back(loop->connections());
    return counts;
  }
  // Waits until the workers hold `total` connections in all, for at most 20 seconds.
  bool WaitForTotal(std::size_t total) const {
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(1ms)) {
      std::size_t sum = 0;
      for (std::size_t n : Counts()) sum += n;
      if (sum == total) return true;
    }
    return false;
  }

 private:
  ConnectionSettings settings_;
  Listener listener_;
  int port_ = 0;
  std::atomic<bool> closed_{false};
  AcceptShared shared_;
  WorkerPool pool_;
  std::thread supervisor_;
};

// Connections that come all at once, each with its request, wake one worker or a few, which
// accept them in a run; they still end up spread evenly, and every one of them is served.
TEST(Acceptor, ConnectionsOpenedAtOnceAreSpreadOverTheWorkers) {
  constexpr std::size_t kWorkers = 4;
  constexpr std::size_t kConnections = 32;
  AcceptingWorkers workers(kWorkers);
  std::vector<int> clients;
  for (std::size_t i = 0; i < kConnections; ++i) {
    clients.push_back(Connect(workers.port()));
    ASSERT_GE(clients.back(), 0);
  }
  for (int fd : clients) ASSERT_TRUE(SendAll(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  for (int fd : clients) {
    std::string pending;
    EXPECT_EQ(ReadReply(fd, pending).body, "ok");
  }
  ASSERT_TRUE(workers.WaitForTotal(kConnections));
  for (std::size_t n : workers.Counts()) {
    EXPECT_LE(n, kConnections / kWorkers + kBalanceSlack)
        << ::testing::PrintToString(workers.Counts());
  }
  // Every connection, handed on or not, ends with its client.
  for (int fd : clients) ::close(fd);
  EXPECT_TRUE(workers.WaitForTotal(0)) << ::testing::PrintToString(workers.Counts());
}

}  // namespace
}  // namespace vellum::http
