/*
 * Runs a real Server on a local port and compares the bytes it sends with the expected HTTP
 * replies. The fixture starts the server on its own thread, waits for its address and stops it
 * again after the test. Exchange sends a batch of requests on one connection and collects the
 * replies until the server closes it. The last test needs no socket and checks the start-up banner
 * with colours on and off.
 */
#include "server/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace vellum::server {
namespace {

asio::awaitable<Error> Hello(RequestContext& c) {
  co_return co_await c.SendBytes(200, "text/plain; charset=utf-8", "hello");
}

// A server on an ephemeral port, serving on a thread of its own.
class ServerOnSocket : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.AddRoute("GET", "/", Hello);
    // Start blocks while the server runs, so it needs its own thread. That thread writes result_,
    // which is read only after the join.
    thread_ = std::thread([this] { result_ = server_.Start(":0"); });
    // Port 0 lets the system choose, so the address is known only once the server listens. The
    // wait ends after at most about 10 seconds, 2000 rounds of 5 ms, and the assertion below then
    // fails on an empty address.
    for (int i = 0; i < 2000 && server_.ListenAddress().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string address = server_.ListenAddress();
    ASSERT_EQ(address.rfind("[::]:", 0), 0u) << address;
    // Skips the 5 characters of "[::]:", which leaves the port number.
    port_ = std::stoi(address.substr(5));
  }
  // Close must come before join, since Start would otherwise keep running and the join would wait
  // for it. An Error is true when it holds an error.
  void TearDown() override {
    server_.Close();
    thread_.join();
    EXPECT_TRUE(result_) << "Start returns only with an error";
  }

  // Connects over IPv4 although the server reports an IPv6 wildcard address, so the listener has
  // to accept both. The caller closes the descriptor.
  int Connect() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port_));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    return fd;
  }

  // Sends `requests` on one connection, the last asking to close, and reads until EOF.
  std::string Exchange(std::string_view requests) {
    const int fd = Connect();
    // MSG_NOSIGNAL turns a closed connection into a failed send instead of a signal that would end
    // the test process.
    EXPECT_EQ(send(fd, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    std::string reply;
    char buf[4096];
    // Ends when recv returns 0, which is why the last request must ask to close; otherwise this
    // would wait on an idle connection.
    for (ssize_t n; (n = recv(fd, buf, sizeof buf, 0)) > 0;) reply.append(buf, n);
    close(fd);
    return reply;
  }

  Server server_;
  std::thread thread_;
  Error result_;
  int port_ = 0;
};

// Drops the Date header, whose value changes.
std::string WithoutDate(std::string reply) {
  for (std::size_t at; (at = reply.find("Date: ")) != std::string::npos;) {
    // The 2 takes the line's CR and LF along, so no blank line is left that would look like the
    // end of the header.
    reply.erase(at, reply.find("\r\n", at) + 2 - at);
  }
  return reply;
}

TEST_F(ServerOnSocket, RepliesOnOneConnection) {
  // The seven requests are sent at once, so the replies must come back in the same order. The
  // replies to HEAD and OPTIONS have no body and must not disturb the start of the next one. The
  // lengths count the final newline: the compact 404 body has 24 bytes, the indented one 29.
  const std::string reply = Exchange(
      "GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n"
      "POST / HTTP/1.1\r\nHost: a\r\nContent-Length: 0\r\n\r\n"
      "OPTIONS / HTTP/1.1\r\nHost: a\r\n\r\n"
      "HEAD / HTTP/1.1\r\nHost: a\r\n\r\n"
      "HEAD /x HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /x?pretty HTTP/1.1\r\nHost: a\r\n\r\n"
      "GET /?a=b HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(WithoutDate(reply),
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
            "Content-Length: 24\r\n\r\n{\"message\":\"Not Found\"}\n"
            "HTTP/1.1 405 Method Not Allowed\r\nAllow: OPTIONS, GET\r\n"
            "Content-Type: application/json\r\nContent-Length: 33\r\n\r\n"
            "{\"message\":\"Method Not Allowed\"}\n"
            "HTTP/1.1 204 No Content\r\nAllow: OPTIONS, GET\r\n\r\n"
            "HTTP/1.1 405 Method Not Allowed\r\nAllow: OPTIONS, GET\r\n\r\n"
            "HTTP/1.1 404 Not Found\r\n\r\n"
            "HTTP/1.1 404 Not Found\r\nContent-Type: application/json\r\n"
            "Content-Length: 29\r\n\r\n{\n  \"message\": \"Not Found\"\n}\n"
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 5\r\nConnection: close\r\n\r\nhello");
}

TEST_F(ServerOnSocket, ConnectionsInParallel) {
  std::vector<std::thread> clients;
  std::vector<std::string> replies(8);
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // The index is captured by value because the loop changes it while the threads run. The
    // replies vector already has its full size, so each thread fills its own element.
    clients.emplace_back([&, i] {
      std::string requests;
      for (int j = 0; j < 50; ++j) requests += "GET /nothing HTTP/1.1\r\nHost: a\r\n\r\n";
      requests += "GET / HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n";
      replies[i] = Exchange(requests);
    });
  }
  for (std::thread& t : clients) t.join();
  for (const std::string& reply : replies) {
    std::size_t count = 0;
    // Searches on from one byte past the last hit. Exactly 50 hits mean that no reply was lost or
    // sent twice, and the ending checked below shows that the final request was answered last.
    for (std::size_t at = 0;
         (at = reply.find("{\"message\":\"Not Found\"}\n", at)) != std::string::npos; ++at) {
      ++count;
    }
    EXPECT_EQ(count, 50u);
    EXPECT_TRUE(reply.ends_with("\r\n\r\nhello")) << reply.substr(reply.size() - 100);
  }
}

TEST(Banner, NineLinesColouredOnlyWhileOn) {
  const applog::Colorizer on;  // on until pointed at something that is not a terminal
  applog::Colorizer off;
  // Descriptor -1 is not a terminal, so this turns the colours off.
  off.SetOutput(-1);
  const std::string coloured = Banner(on);
  const std::string plain = Banner(off);
  EXPECT_EQ(std::count(plain.begin(), plain.end(), '\n'), 9);
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_TRUE(plain.starts_with("\n"));
  EXPECT_NE(plain.find(" v" VELLUM_VERSION "\na small website server\nhttps://vellum.example\n"),
            std::string::npos);
  // The version is joined in as a string literal at compile time. The codes 31 and 34 select red
  // and blue, and 0 resets, so the colour ends before the newline.
  EXPECT_NE(coloured.find(" \x1b[31mv" VELLUM_VERSION "\x1b[0m\n"), std::string::npos);
  EXPECT_NE(coloured.find("\n\x1b[34mhttps://vellum.example\x1b[0m\n"), std::string::npos);
}

}  // namespace
}  // namespace vellum::server
