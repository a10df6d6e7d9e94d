// Round trips of small requests over one loopback keep-alive connection, through the whole
// HTTP layer: read, parse, dispatch, frame, send.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include "http/http_server.hpp"

namespace {

// Measures round trips over one loopback TCP connection that stays open. LoopbackServer listens on
// a free port, runs Serve on its own thread and gives each request the same 404 JSON reply; its
// destructor closes the server before the join, which waits for Serve to return. The benchmark
// sends a request, reads its reply up to the final newline and only then sends the next.
class LoopbackServer {
 public:
  LoopbackServer() {
    server_.SetDispatch(
        [](const vellum::http::Request&, vellum::http::ResponseWriter& w) -> asio::awaitable<void> {
          w.Header().Set("Content-Type", "application/json");
          w.WriteHeader(404);
          co_await w.Write("{\"message\":\"Not Found\"}\n");
        });
    if (server_.Listen("tcp", "127.0.0.1:0")) std::abort();
    const std::string address = server_.LocalAddress();
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
    thread_ = std::thread([this] { server_.Serve(); });
  }
  ~LoopbackServer() {
    server_.Close();
    thread_.join();
  }
  int Connect() const {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) std::abort();
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
  }

 private:
  vellum::http::HttpServer server_;
  std::thread thread_;
  int port_ = 0;
};

void BM_KeepAliveRoundTrip(benchmark::State& state) {
  LoopbackServer server;
  int fd = server.Connect();
  const std::string request = "GET /nothing HTTP/1.1\r\nHost: localhost\r\n\r\n";
  char buf[4096];
  for (auto _ : state) {
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) std::abort();
    // The reply arrives as one segment: its end is the end of the JSON body.
    std::size_t got = 0;
    while (got == 0 || buf[got - 1] != '\n') {
      ssize_t n = ::recv(fd, buf + got, sizeof buf - got, 0);
      if (n <= 0) std::abort();
      got += static_cast<std::size_t>(n);
    }
  }
  ::close(fd);
}
// Wall time is used because the server works on another thread, whose CPU time the benchmark
// thread's own clock would miss.
BENCHMARK(BM_KeepAliveRoundTrip)->UseRealTime();

}  // namespace
