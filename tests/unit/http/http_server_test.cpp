#include "http/http_server.hpp"

#include <netinet/tcp.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/connection.hpp"
#include "http/connection_socket.hpp"
#include "http/event_loop.hpp"
#include "http/exchange.hpp"
#include "http/listener.hpp"
#include "http/worker_pool.hpp"
#include "test_client.hpp"
#include "text/fast_paths.hpp"

namespace vellum::http {
namespace {

using testing::Connect;
using testing::PeerClosed;
using testing::ReadReply;
using testing::ReadUntilClose;
using testing::Reply;
using testing::SendAll;

// Numbers after a path prefix: "/body/2048" -> 2048.
std::size_t Number(std::string_view path, std::string_view prefix) {
  // stoul throws when no digit follows the prefix, so a mistyped target turns up as a throwing
  // handler.
  return std::stoul(std::string(path.substr(prefix.size())));
}

// Data segments that `fd` has received: every send of the peer's is at least one, and on
// loopback (a 64 KiB MTU) a send of a few KiB is exactly one.
std::uint32_t DataSegmentsIn(int fd) {
  // The kernel's tcp_info holds the count at this offset, which its ABI keeps; glibc's copy
  // of the struct ends before it, and the kernel's header clashes with glibc's.
  constexpr std::size_t kDataSegmentsIn = 152;
  unsigned char info[512] = {};
  socklen_t len = sizeof info;
  EXPECT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_INFO, info, &len), 0);
  EXPECT_GE(len, kDataSegmentsIn + 4);
  std::uint32_t count = 0;
  std::memcpy(&count, info + kDataSegmentsIn, sizeof count);
  return count;
}

// Reads one whole reply as it came over the wire, after the bytes of it in `raw`. The test
// bodies hold no line breaks, so a chunked reply ends at its first last chunk.
std::string ReadRawReply(int fd, std::string raw = {}) {
  for (;;) {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::string head = raw.substr(0, end);
      if (head.find("Transfer-Encoding: chunked") != std::string::npos) {
        if (raw.ends_with("\r\n0\r\n\r\n")) return raw;
      } else if (const std::size_t at = head.find("Content-Length: "); at != std::string::npos) {
        if (raw.size() - end - 4 >= std::stoul(head.substr(at + 16))) return raw;
      }
    }
    if (!testing::ReadMore(fd, raw)) return raw;  // close-delimited, or the peer failed
  }
}

// The reply with its Date value blanked, which is all that may differ between two runs.
std::string WithoutDate(std::string raw) {
  const std::size_t at = raw.find("\r\nDate: ");
  if (at != std::string::npos) raw.replace(at + 8, 29, 29, '-');
  return raw;
}

// One connection served over a socket pair that keeps the bounds of every send: each read of
// the client's end is exactly one send of the layer's.
class PacketConnection {
 public:
  explicit PacketConnection(DispatchFunction dispatch) {
    settings_.dispatch = std::move(dispatch);
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds), 0);
    client_ = fds[0];
    EXPECT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
    EXPECT_FALSE(pool_.Start(1));
    EventLoop& loop = pool_.Next();
    loop.Post([this, &loop, fd = fds[1]] {
      StartConnection(loop.context(), fd, "127.0.0.1:1", settings_);
    });
  }
  ~PacketConnection() {
    ::close(client_);
    pool_.Stop();
  }

  // Sends `request` and returns the sends of the chunked reply, up to its last chunk.
  std::vector<std::string> ChunkedReply(std::string_view request) {
    EXPECT_TRUE(SendAll(client_, request));
    std::vector<std::string> sends;
    std::string all;
    while (!all.ends_with("\r\n0\r\n\r\n")) {
      pollfd p{client_, POLLIN, 0};
      std::string packet(1 << 20, '\0');
      const ssize_t n =
          ::poll(&p, 1, 20000) > 0 ? ::recv(client_, packet.data(), packet.size(), 0) : -1;
      if (n <= 0) break;
      packet.resize(static_cast<std::size_t>(n));
      all += packet;
      sends.push_back(std::move(packet));
    }
    return sends;
  }

 private:
  ConnectionSettings settings_;
  WorkerPool pool_;
  int client_ = -1;
};

// A server on an ephemeral port with a dispatch function that acts on the path.
class HttpServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    file_path_ = ::testing::TempDir() + "vellum_http_file_" + std::to_string(::getpid());
    server_.SetDispatch([this](const Request& r, ResponseWriter& w) { return Handle(r, w); });
    server_.SetErrorLog([this](std::string_view m) {
      std::lock_guard lock(mutex_);
      log_.emplace_back(m);
      changed_.notify_all();
    });
    ASSERT_FALSE(server_.Listen("tcp", ":0"));
    const std::string address = server_.LocalAddress();
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
    serve_ = std::thread([this] { serve_result_ = server_.Serve(); });
  }
  void TearDown() override {
    server_.Close();
    serve_.join();
    EXPECT_NE(serve_result_.Text().find("use of closed network connection"), std::string::npos);
    std::remove(file_path_.c_str());
    ::close(gate_[0]);
    ::close(gate_[1]);
    text::SetFastPaths(true);
  }

  // A new gate for the next handler that waits at one; it takes the gate's end.
  void MakeGate() {
    std::lock_guard lock(mutex_);
    ::close(gate_[0]);
    ::close(gate_[1]);
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, gate_), 0);
  }
  // Lets the handler that waits at the gate go on.
  void OpenGate() { ASSERT_EQ(::send(gate_[1], "g", 1, MSG_NOSIGNAL), 1); }
  int TakeGate() {
    std::lock_guard lock(mutex_);
    return std::exchange(gate_[0], -1);
  }

  asio::awaitable<void> Handle(const Request& r, ResponseWriter& w) {
    {
      std::lock_guard lock(mutex_);
      paths_.emplace_back(r.path);
    }
    std::string_view path = r.path;
    if (path.starts_with("/body/")) {
      co_await w.Write(std::string(Number(path, "/body/"), 'a'));
    } else if (path.starts_with("/parts/")) {
      std::size_t n = Number(path, "/parts/");
      co_await w.Write(std::string(n / 2, 'p'));
      co_await w.Write(std::string(n - n / 2, 'q'));
    } else if (path.starts_with("/pieces/")) {
      // /pieces/<count>/<size>: count writes of size bytes each.
      const std::string_view rest = path.substr(8);
      const std::size_t count = std::stoul(std::string(rest.substr(0, rest.find('/'))));
      const std::string piece(std::stoul(std::string(rest.substr(rest.find('/') + 1))), 'p');
      for (std::size_t i = 0; i < count; ++i) co_await w.Write(piece);
    } else if (path == "/gate") {
      // Writes, awaits something that is not a write (the test opening the gate), writes again.
      co_await w.Write(std::string(3000, 'a'));
      ConnectionSocket gate(TakeGate());
      char c;
      if (gate.Attach()) co_await gate.ReadSome(&c, 1);
      co_await w.Write(std::string(3000, 'b'));
    } else if (path.starts_with("/status/")) {
      w.WriteHeader(static_cast<int>(Number(path, "/status/")));
    } else if (path.starts_with("/declared/")) {
      // /declared/<length>: the handler announces length and writes half of it in two parts.
      std::size_t n = Number(path, "/declared/");
      w.Header().Set("Content-Length", std::to_string(n));
      co_await w.Write(std::string(n / 4, 'b'));
      co_await w.Write(std::string(n / 4, 'c'));
    } else if (path.starts_with("/exact/")) {
      std::size_t n = Number(path, "/exact/");
      w.Header().Set("Content-Length", std::to_string(n));
      co_await w.Write(std::string(n / 2, 'b'));
      co_await w.Write(std::string(n - n / 2, 'c'));
    } else if (path == "/throw" || path == "/throw-late") {
      if (path == "/throw-late") co_await w.Write(std::string(3000, 'x'));
      co_await w.Write("partial");
      throw std::runtime_error("boom");
    } else if (path.starts_with("/file")) {
      int fd = ::open(file_path_.c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      ::fstat(fd, &st);
      if (r.raw_query == "length") w.Header().Set("Content-Length", std::to_string(st.st_size));
      WriteResult result = co_await w.WriteFile(fd, 0, st.st_size, FileStamp());
      ::close(fd);
      std::lock_guard lock(mutex_);
      file_results_.push_back(result);
      changed_.notify_all();
    } else if (path == "/cut") {
      // The test file, cut to N bytes ("cut=N") after its stat, as a change on disk between a
      // reply's stat and its body would; "length" announces the size of the stat.
      int fd = ::open(file_path_.c_str(), O_RDWR | O_CLOEXEC);
      struct stat st {};
      ::fstat(fd, &st);
      if (r.raw_query.find("length") != std::string_view::npos) {
        w.Header().Set("Content-Length", std::to_string(st.st_size));
      }
      if (const std::size_t cut = r.raw_query.find("cut="); cut != std::string_view::npos) {
        EXPECT_EQ(::ftruncate(fd, std::stol(std::string(r.raw_query.substr(cut + 4)))), 0);
      }
      WriteResult result = co_await w.WriteFile(fd, 0, st.st_size, FileStamp());
      ::close(fd);
      std::lock_guard lock(mutex_);
      file_results_.push_back(result);
      changed_.notify_all();
    } else if (path == "/fields") {
      // "/fields?Name=value&late.Name=value&status=404": fields set before the status is
      // handed over, and ("late.") after it, when they must no longer reach the peer.
      int status = 200;
      std::vector<std::pair<std::string, std::string>> late;
      std::string_view query = r.raw_query;
      while (!query.empty()) {
        const std::string_view item = query.substr(0, query.find('&'));
        query.remove_prefix(std::min(query.size(), item.size() + 1));
        const std::string name(item.substr(0, item.find('=')));
        const std::string value(item.substr(item.find('=') + 1));
        if (name == "status") {
          status = std::stoi(value);
        } else if (name.starts_with("late.")) {
          late.emplace_back(name.substr(5), value);
        } else {
          w.Header().Add(name, value);
        }
      }
      w.WriteHeader(status);
      for (const auto& [name, value] : late) w.Header().Set(name, value);
      co_await w.Write("ok");
    } else {
      w.Header().Set("X-Path", std::string(r.path) + "|" + std::string(r.raw_path) + "|" +
                                   std::string(r.raw_query) + "|" + std::string(r.host));
      co_await w.Write(r.method);
    }
  }

  void WriteTestFile(std::size_t size) {
    std::string content(size, '\0');
    // A pattern shows bytes sent from a wrong offset, which a single repeated letter would hide. A
    // slip of one 4096-byte page is seen as well: 4096 % 26 is 14, so 'o' stands where 'a' should.
    for (std::size_t i = 0; i < size; ++i) content[i] = static_cast<char>('a' + i % 26);
    FILE* f = std::fopen(file_path_.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    // Kept for the test thread to compare with; the handler reads the file itself. The file is
    // therefore written before the request goes out.
    file_content_ = content;
  }

  // One request on a fresh connection; the connection is returned in *fd when asked for.
  Reply Exchange(const std::string& request, int* kept = nullptr) {
    int fd = Connect(port_);
    // EXPECT and not ASSERT, because a fatal assertion can only return from a void function.
    EXPECT_GE(fd, 0);
    EXPECT_TRUE(SendAll(fd, request));
    std::string pending;
    // A reply to HEAD may announce a length without a body, so the reader has to be told not to
    // wait for one. Bytes read beyond the reply are lost with pending, which does no harm as long
    // as the next request is sent after this returns.
    Reply r = ReadReply(fd, pending, request.starts_with("HEAD "));
    if (kept != nullptr) {
      *kept = fd;
    } else {
      ::close(fd);
    }
    return r;
  }

  template <class Pred>
  bool WaitFor(Pred pred) {
    // The predicate runs with mutex_ held: it may read the shared vectors directly but must not
    // lock again. The result is false when 20 seconds pass without it coming true.
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return pred(); });
  }

  HttpServer server_;
  std::thread serve_;
  Error serve_result_;
  int port_ = 0;
  std::string file_path_;
  std::string file_content_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> log_;
  std::vector<std::string> paths_;
  std::vector<WriteResult> file_results_;
  int gate_[2] = {-1, -1};
};

TEST_F(HttpServerTest, LocalAddressNamesTheWildcard) {
  const std::string address = server_.LocalAddress();
  // Which wildcard it is depends on whether the system gave the listener an IPv6 or an IPv4
  // socket.
  EXPECT_TRUE(address == "[::]:" + std::to_string(port_) ||
              address == "0.0.0.0:" + std::to_string(port_))
      << address;
}

TEST_F(HttpServerTest, SecondListenerOnThePortFails) {
  HttpServer other;
  const std::string address = ":" + std::to_string(port_);
  Error err = other.Listen("tcp", address);
  EXPECT_EQ(err.Text(), "listen tcp " + address + ": bind: address already in use");
  // A failed Listen must not leave the server looking as if it listened.
  EXPECT_FALSE(other.listening());
}

TEST_F(HttpServerTest, FramesBodiesByWhatTheHandlerDid) {
  struct Case {
    std::string request;
    std::string status_line;
    std::string content_length;  // "" = no Content-Length header
    bool chunked;
    std::size_t body_size;
    bool closes;
  };
  const std::string h = " HTTP/1.1\r\nHost: x\r\n\r\n";
  // A body of up to 2048 bytes is held until the handler is done and gets its Content-Length; one
  // byte more goes out chunked. HTTP/1.0 has no chunks, so there the end of the connection marks
  // the end of a long body, even if the client asked for keep-alive. 204 and 304 carry no length,
  // while an empty 404 says "0". A length set by the handler prevents chunking at 5000 bytes too.
  const Case cases[] = {
      {"GET /body/2048" + h, "HTTP/1.1 200 OK", "2048", false, 2048, false},
      {"GET /body/2049" + h, "HTTP/1.1 200 OK", "", true, 2049, false},
      {"GET /body/0" + h, "HTTP/1.1 200 OK", "0", false, 0, false},
      {"GET /parts/2048" + h, "HTTP/1.1 200 OK", "2048", false, 2048, false},
      {"GET /parts/3000" + h, "HTTP/1.1 200 OK", "", true, 3000, false},
      {"GET /body/5 HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK", "5", false, 5, true},
      {"GET /body/5 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK", "5", false, 5,
       false},
      {"GET /body/2049 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", "HTTP/1.0 200 OK", "", false,
       2049, true},
      {"HEAD /status/200" + h, "HTTP/1.1 200 OK", "", false, 0, false},
      {"HEAD /body/10" + h, "HTTP/1.1 200 OK", "10", false, 0, false},
      {"GET /status/204" + h, "HTTP/1.1 204 No Content", "", false, 0, false},
      {"GET /status/304" + h, "HTTP/1.1 304 Not Modified", "", false, 0, false},
      {"GET /status/404" + h, "HTTP/1.1 404 Not Found", "0", false, 0, false},
      {"GET /exact/5000" + h, "HTTP/1.1 200 OK", "5000", false, 5000, false},
      {"GET /exact/100" + h, "HTTP/1.1 200 OK", "100", false, 100, false},
      {"GET /body/3 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK", "3",
       false, 3, true},
  };
  for (const Case& c : cases) {
    int fd = -1;
    Reply r = Exchange(c.request, &fd);
    ASSERT_TRUE(r.ok) << c.request;
    EXPECT_EQ(r.status_line, c.status_line) << c.request;
    EXPECT_EQ(r.Get("content-length"), c.content_length) << c.request;
    EXPECT_EQ(r.chunked, c.chunked) << c.request;
    EXPECT_EQ(r.body.size(), c.body_size) << c.request;
    EXPECT_EQ(r.Get("date").size(), 29u) << c.request;
    EXPECT_EQ(r.Get("connection") == "close", c.closes) << c.request;
    // Both outcomes are tried on the socket itself, since the Connection field alone would not
    // prove what the server does next.
    if (c.closes) {
      EXPECT_TRUE(PeerClosed(fd)) << c.request;
    } else {
      // The connection carries another request.
      std::string pending;
      ASSERT_TRUE(SendAll(fd, "GET /again HTTP/1.1\r\nHost: x\r\n\r\n"));
      EXPECT_EQ(ReadReply(fd, pending).body, "GET") << c.request;
    }
    ::close(fd);
  }
}

// A reply's status line and fields may be copied from the reply before on the exchange; each
// head must still be exactly its own reply's.
TEST_F(HttpServerTest, EachHeadHasItsOwnStatusAndFields) {
  struct Case {
    std::string target;
    std::string status_line;
    std::vector<std::string> fields;  // "name: value" of the X- fields, in order
  };
  // The order of the rows matters, as each is compared against what the reply before it left
  // behind. Equal neighbours give the server a head to copy; the others differ in a value, the
  // number of fields or the status. X-L comes late twice and must be missing, then comes in time
  // and must appear.
  const Case cases[] = {
      {"/fields?X-A=1&X-B=2", "HTTP/1.1 200 OK", {"x-a: 1", "x-b: 2"}},
      {"/fields?X-A=1&X-B=2", "HTTP/1.1 200 OK", {"x-a: 1", "x-b: 2"}},
      {"/fields?X-A=1&X-B=3", "HTTP/1.1 200 OK", {"x-a: 1", "x-b: 3"}},
      {"/fields?X-A=1", "HTTP/1.1 200 OK", {"x-a: 1"}},
      {"/fields?X-A=1&late.X-L=9", "HTTP/1.1 200 OK", {"x-a: 1"}},
      {"/fields?X-A=1&late.X-L=9", "HTTP/1.1 200 OK", {"x-a: 1"}},
      {"/fields?X-A=1&X-L=9", "HTTP/1.1 200 OK", {"x-a: 1", "x-l: 9"}},
      {"/fields?X-A=1&X-L=9", "HTTP/1.1 200 OK", {"x-a: 1", "x-l: 9"}},
      {"/fields?X-A=1&X-L=9&status=404", "HTTP/1.1 404 Not Found", {"x-a: 1", "x-l: 9"}},
      {"/fields?X-A=1&X-L=9", "HTTP/1.1 200 OK", {"x-a: 1", "x-l: 9"}},
      {"/fields", "HTTP/1.1 200 OK", {}},
      {"/fields?X-A=1", "HTTP/1.1 200 OK", {"x-a: 1"}},
  };
  // One connection for the whole table, otherwise no reply would have a predecessor.
  int fd = Connect(port_);
  std::string pending;
  for (const Case& c : cases) {
    ASSERT_TRUE(SendAll(fd, "GET " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n"));
    Reply r = ReadReply(fd, pending);
    ASSERT_TRUE(r.ok) << c.target;
    EXPECT_EQ(r.status_line, c.status_line) << c.target;
    std::vector<std::string> fields;
    for (const auto& [name, value] : r.headers) {
      // ReadReply hands out names in lower case, so the expected texts are written that way. Date
      // and the framing fields are left out by the prefix.
      if (name.starts_with("x-")) fields.push_back(name + ": " + value);
    }
    EXPECT_EQ(fields, c.fields) << c.target;
    EXPECT_EQ(r.body, "ok") << c.target;
  }
  ::close(fd);
}

TEST_F(HttpServerTest, BodyShortOfTheHandlersLengthClosesTheConnection) {
  // The shorter reply would still fit into the held body, the longer one writes 2500 bytes at a
  // time and is already being sent when the handler ends.
  for (const char* path : {"/declared/100", "/declared/10000"}) {
    int fd = Connect(port_);
    SendAll(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string all = ReadUntilClose(fd);
    ::close(fd);
    // Skips the ten characters of "/declared/", which leaves the number as text.
    std::string want_length = std::string("Content-Length: ") + (path + 10);
    EXPECT_NE(all.find(want_length), std::string::npos) << all.substr(0, 200);
    EXPECT_EQ(all.find("chunked"), std::string::npos);
    // What follows the head and its four-byte blank line is the body: 50 of 100 bytes, and 5000 of
    // 10000. Nothing may be padded or added.
    EXPECT_EQ(all.size() - all.find("\r\n\r\n") - 4, std::stoul(path + 10) / 2) << path;
  }
}

TEST_F(HttpServerTest, SmallReplyLeavesInOneSegment) {
  // The whole reply arrives in the first read when it left in one send.
  int fd = Connect(port_);
  SendAll(fd, "GET /body/2000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string all = ReadUntilClose(fd);
  ::close(fd);
  EXPECT_EQ(all.size() - all.find("\r\n\r\n") - 4, 2000u);
}

// The chunks that a handler writes before it returns wait in the layer and leave with the head
// and the last chunk: a page written whole is one send, where each write would be one of its
// own. Switched off, every write is sent at once; the bytes on the wire are the same.
TEST_F(HttpServerTest, ChunksWrittenBeforeTheHandlerReturnsLeaveTogether) {
  struct Case {
    std::string request;
    std::uint32_t sends;          // with the queue; 0: not counted
    std::uint32_t sends_without;  // each write at once
  };
  const std::string h = " HTTP/1.1\r\nHost: x\r\n\r\n";
  const Case cases[] = {
      {"GET /body/3000" + h, 1, 2},
      {"GET /body/2049" + h, 1, 2},
      {"GET /parts/3000" + h, 1, 2},  // the held half goes into the first chunk
      {"GET /parts/6000" + h, 1, 3},
      {"GET /pieces/9/3000" + h, 1, 10},
      {"GET /body/2048" + h, 1, 1},
      {"GET /exact/5000" + h, 2, 2},  // the handler's own length: not chunked
      {"GET /body/3000 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", 1, 2},
      {"GET /body/3000 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1, 1},
      {"GET /body/200000" + h, 0, 0},  // past the bound: sent as it is written
      {"GET /pieces/3/40000" + h, 0, 0},
  };
  for (const Case& c : cases) {
    std::string raw[2];
    std::uint32_t sends[2];
    for (bool queue : {true, false}) {
      text::SetFastPaths(queue);
      const int fd = Connect(port_);
      const std::uint32_t before = DataSegmentsIn(fd);
      ASSERT_TRUE(SendAll(fd, c.request));
      raw[queue] = WithoutDate(ReadRawReply(fd));
      sends[queue] = DataSegmentsIn(fd) - before;
      ::close(fd);
    }
    EXPECT_EQ(raw[true], raw[false]) << c.request;
    EXPECT_TRUE(raw[true].starts_with("HTTP/1.")) << c.request;
    if (c.sends != 0) {
      EXPECT_EQ(sends[true], c.sends) << c.request;
      EXPECT_EQ(sends[false], c.sends_without) << c.request;
    }
  }
}

// A long reply written in pieces streams: the queue never holds more than its bound, and a
// piece that would pass it leaves at once with what is queued.
TEST_F(HttpServerTest, QueuedChunksStayWithinTheirBound) {
  const std::size_t count = 100, size = 3000;
  const std::string piece = "bb8\r\n" + std::string(size, 'p') + "\r\n";
  PacketConnection connection([this](const Request& r, ResponseWriter& w) { return Handle(r, w); });
  const std::vector<std::string> sends =
      connection.ChunkedReply("GET /pieces/" + std::to_string(count) + "/" + std::to_string(size) +
                              " HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_FALSE(sends.empty());
  std::string body;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const std::string& s = sends[i];
    // Each send but the last is what the queue held and the piece that did not fit.
    if (i + 1 < sends.size()) {
      EXPECT_GT(s.size(), kQueuedChunkBytes - piece.size()) << i;
      EXPECT_LE(s.size(), kQueuedChunkBytes + piece.size()) << i;
    }
    body += i == 0 ? s.substr(s.find("\r\n\r\n") + 4) : s;
  }
  EXPECT_GE(sends.size(), count * piece.size() / (kQueuedChunkBytes + piece.size()));
  std::string want;
  for (std::size_t i = 0; i < count; ++i) want += piece;
  EXPECT_TRUE(body == want + "0\r\n\r\n");
}

// A handler that awaits anything but a write does not hold back what it wrote before.
TEST_F(HttpServerTest, QueuedChunksLeaveWhenTheHandlerWaits) {
  std::string raw[2];
  for (bool queue : {true, false}) {
    text::SetFastPaths(queue);
    MakeGate();
    const int fd = Connect(port_);
    ASSERT_TRUE(SendAll(fd, "GET /gate HTTP/1.1\r\nHost: x\r\n\r\n"));
    std::string& got = raw[queue];
    const std::string first = "\r\n\r\nbb8\r\n" + std::string(3000, 'a') + "\r\n";
    while (!got.ends_with(first)) ASSERT_TRUE(testing::ReadMore(fd, got)) << queue << got;
    OpenGate();
    got = WithoutDate(ReadRawReply(fd, got));
    EXPECT_TRUE(got.ends_with(first + "bb8\r\n" + std::string(3000, 'b') + "\r\n0\r\n\r\n"));
    ::close(fd);
  }
  EXPECT_EQ(raw[true], raw[false]);
}

TEST_F(HttpServerTest, PipelinedRequestsAreAnsweredInOrder) {
  int fd = Connect(port_);
  std::string batch;
  for (const char* m : {"GET", "POST", "PUT", "DELETE"}) {
    batch += std::string(m) + " /echo HTTP/1.1\r\nHost: x\r\n\r\n";
  }
  ASSERT_TRUE(SendAll(fd, batch));
  // Lives across the loop because one read can bring several replies; what lies beyond the first
  // must be there for the next ReadReply.
  std::string pending;
  for (const char* m : {"GET", "POST", "PUT", "DELETE"}) {
    Reply r = ReadReply(fd, pending);
    EXPECT_EQ(r.body, m);
  }
  ::close(fd);
}

TEST_F(HttpServerTest, RequestFieldsReachTheHandler) {
  struct Case {
    std::string target;
    std::string want;  // path|raw_path|raw_query|host
  };
  // The raw path is empty where encoding the path again gives the target back, as with "/my file"
  // and "/my%20file". "/a%2Fb" and "/%69mages/x" would come out differently, so there the original
  // is kept. A host in the target wins over the Host field, and without a path the path stays
  // empty.
  const Case cases[] = {
      {"/a/b?x=1", "/a/b||x=1|example.org"},
      {"/my%20file", "/my file|||example.org"},
      {"/a%2Fb", "/a/b|/a%2Fb||example.org"},
      {"/%69mages/x", "/images/x|/%69mages/x||example.org"},
      {"http://other.test:8080/p?q", "/p||q|other.test:8080"},
      {"http://other.test", "|||other.test"},
  };
  for (const Case& c : cases) {
    Reply r = Exchange("GET " + c.target + " HTTP/1.1\r\nHost: example.org\r\n\r\n");
    EXPECT_EQ(r.Get("x-path"), c.want) << c.target;
  }
}

TEST_F(HttpServerTest, ThrowingHandlerIsLoggedAndTheConnectionClosed) {
  for (const char* path : {"/throw", "/throw-late"}) {
    {
      std::lock_guard lock(mutex_);
      log_.clear();
    }
    int fd = Connect(port_);
    SendAll(fd, std::string("GET ") + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string all = ReadUntilClose(fd);
    ::close(fd);
    if (std::string_view(path) == "/throw") {
      EXPECT_EQ(all, "");  // the held reply is never sent
    } else {
      // What was written before the failure arrives; the chunked reply stays unfinished.
      EXPECT_TRUE(
          all.ends_with("\r\n\r\nbb8\r\n" + std::string(3000, 'x') + "\r\n7\r\npartial\r\n"))
          << all.substr(0, 300);
    }
    ASSERT_TRUE(WaitFor([&] { return !log_.empty(); }));
    std::lock_guard lock(mutex_);
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_TRUE(log_[0].starts_with("http: panic serving 127.0.0.1:")) << log_[0];
    EXPECT_NE(log_[0].find(": boom\n"), std::string::npos) << log_[0];
  }
}

TEST_F(HttpServerTest, HeadLimit) {
  // A head that ends exactly at the limit is dispatched; one byte more is refused.
  const std::string start = "GET /echo HTTP/1.1\r\nHost: x\r\nX-Fill: ";
  for (std::size_t total : {std::size_t{1'000'000}, kMaxHeadBytes, kMaxHeadBytes + 1}) {
    // The 4 stands for the line end and the blank line after the filler. The start has 37 bytes,
    // so a head of 1,000,000 bytes takes 999,959 letters.
    std::string request = start + std::string(total - start.size() - 4, 'f') + "\r\n\r\n";
    ASSERT_EQ(request.size(), total);
    int fd = Connect(port_);
    SendAll(fd, request);
    std::string pending;
    if (total <= kMaxHeadBytes) {
      EXPECT_EQ(ReadReply(fd, pending).body, "GET") << total;
    } else {
      // Reading until the close shows that nothing follows the refusal.
      EXPECT_EQ(ReadUntilClose(fd), RawReply(HeadError::kTooLarge));
    }
    ::close(fd);
  }
}

TEST_F(HttpServerTest, HeadSentByteByByte) {
  int fd = Connect(port_);
  int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  // The empty line in front must be skipped and not taken for a request line.
  const std::string request = "\r\nGET /echo HTTP/1.1\r\nHost: x\r\nX: y\r\n\r\n";
  // With no-delay set, the kernel doesn't gather the bytes into larger segments, so the parser has
  // to resume after very small pieces.
  for (char c : request) ASSERT_TRUE(SendAll(fd, std::string(1, c)));
  std::string pending;
  EXPECT_EQ(ReadReply(fd, pending).body, "GET");
  ::close(fd);
}

TEST_F(HttpServerTest, RefusedHeadsGetTheirRawReply) {
  struct Case {
    std::string request;
    HeadError error;
  };
  const Case cases[] = {
      {"GET / HTTP/1.1\r\n\r\n", HeadError::kMissingHost},
      {"GET / HTTP/3.0\r\nHost: x\r\n\r\n", HeadError::kUnsupportedVersion},
      {"POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n", HeadError::kMalformed},
      // The request line is refused before the head is complete.
      {"GARBAGE\r\n", HeadError::kMalformed},
  };
  for (const Case& c : cases) {
    int fd = Connect(port_);
    SendAll(fd, c.request);
    // The comparison covers the whole stream, so each refusal must also end the connection.
    EXPECT_EQ(ReadUntilClose(fd), RawReply(c.error)) << c.request;
    ::close(fd);
  }
  std::lock_guard lock(mutex_);
  // No refused request may have reached the handler.
  EXPECT_TRUE(paths_.empty());
}

TEST_F(HttpServerTest, UnreadBodiesAreDiscarded) {
  struct Case {
    std::string request;  // followed by a GET on the same connection
    bool keeps;
  };
  // The handler leaves the bodies unread, so the server must skip them or "hello" would be taken
  // for the start of the next request. It does so for 100,000 bytes, but at 300,000 it gives the
  // connection up instead. In the chunked row the extension and the trailer have to be skipped as
  // well.
  const Case cases[] = {
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello", true},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n" +
           std::string(100000, 'z'),
       true},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n",
       true},
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 300000\r\n\r\n" +
           std::string(300000, 'z'),
       false},
      // With both framings the chunked one counts, and the connection ends after the reply.
      {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nTransfer-Encoding: chunked"
       "\r\n\r\n0\r\n\r\n",
       false},
  };
  for (const Case& c : cases) {
    int fd = Connect(port_);
    // The second request is sent along with the first, so it directly follows the body that has to
    // be skipped.
    SendAll(fd, c.request + "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    Reply first = ReadReply(fd, pending);
    EXPECT_EQ(first.body, "POST") << c.request.substr(0, 80);
    if (c.keeps) {
      EXPECT_EQ(ReadReply(fd, pending).body, "GET") << c.request.substr(0, 80);
    } else {
      EXPECT_EQ(first.Get("connection"), "close");
      EXPECT_TRUE(PeerClosed(fd));
    }
    ::close(fd);
  }
}

TEST_F(HttpServerTest, ExpectHeaders) {
  // An unknown expectation: 417 and close, without dispatch.
  int fd = -1;
  Reply r = Exchange("PUT /echo HTTP/1.1\r\nHost: x\r\nExpect: something\r\n\r\n", &fd);
  EXPECT_EQ(r.status_line, "HTTP/1.1 417 Expectation Failed");
  EXPECT_EQ(r.Get("connection"), "close");
  EXPECT_EQ(r.body, "");
  EXPECT_TRUE(PeerClosed(fd));
  ::close(fd);
  {
    // The block releases the mutex before the next Exchange. Holding it on would be a deadlock:
    // the handler would wait for the mutex and this thread for the handler's reply.
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(paths_.empty());
  }
  // 100-continue: no interim reply; the body that never came ends the connection.
  r = Exchange("PUT /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 9\r\n\r\n",
               &fd);
  // The nine announced bytes are not sent, so the server can't tell where a next request would
  // start and has to close.
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.body, "PUT");
  EXPECT_TRUE(PeerClosed(fd));
  ::close(fd);
}

TEST_F(HttpServerTest, OptionsAsteriskIsAnsweredByTheLayer) {
  int fd = -1;
  Reply r = Exchange("OPTIONS * HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nbody", &fd);
  EXPECT_EQ(r.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r.Get("content-length"), "0");
  std::string pending;
  // This is understood only if the four bytes of "body" were skipped, although no handler ran for
  // the first request.
  SendAll(fd, "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(ReadReply(fd, pending).body, "GET");
  ::close(fd);
  std::lock_guard lock(mutex_);
  // Read after the second reply, when a dispatched "*" would already stand in front of "/echo".
  EXPECT_EQ(paths_, std::vector<std::string>{"/echo"});
}

TEST_F(HttpServerTest, WriteFileSendsExactlyTheFile) {
  struct Case {
    std::size_t size;
    std::string query;
    bool chunked;
  };
  const Case cases[] = {
      {300000, "length", false},  // sendfile behind the handler's Content-Length
      {300000, "", true},         // read and written in pieces, chunked
      {1000, "length", false},    // joins the held reply
      {1000, "", false},
  };
  for (const Case& c : cases) {
    WriteTestFile(c.size);
    Reply r = Exchange("GET /file?" + c.query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(r.chunked, c.chunked) << c.size << c.query;
    // A plain truth check, so that a mismatch doesn't print 300,000 bytes.
    EXPECT_TRUE(r.body == file_content_) << c.size << c.query;
    // The handler stores its result after WriteFile has returned, which may be later than the
    // client's last byte.
    ASSERT_TRUE(WaitFor([&] { return !file_results_.empty(); }));
    std::lock_guard lock(mutex_);
    EXPECT_EQ(file_results_.back().written, c.size);
    EXPECT_FALSE(file_results_.back().error);
    // Otherwise the next round's WaitFor would be satisfied at once by this round's result.
    file_results_.clear();
  }
}

TEST_F(HttpServerTest, WriteFileToAVanishedPeerReturnsTheError) {
  // 64 MiB are far more than the socket buffers take, so the handler is still writing when the
  // client goes away.
  WriteTestFile(64 << 20);
  for (const char* query : {"length", ""}) {
    int fd = Connect(port_);
    SendAll(fd, std::string("GET /file?") + query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string some;
    // Waits for the first bytes, so that the peer vanishes in the middle of the reply and not
    // before it.
    testing::ReadMore(fd, some);
    ::close(fd);
    ASSERT_TRUE(WaitFor([&] { return !file_results_.empty(); }));
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(file_results_.back().error) << query;
    EXPECT_LT(file_results_.back().written, std::uint64_t{64} << 20);
    file_results_.clear();
  }
}

// A file's bytes are copied as they are read; a file cut short under its reply ends the
// reply unfinished and resets the connection, whatever the framing, and never crashes the
// server: the peer can never take such a reply as whole.
TEST_F(HttpServerTest, WriteFileOfAFileCutShortResetsTheConnection) {
  struct Case {
    std::size_t size;
    std::string query;
    std::string method;
    std::size_t body;  // body bytes that arrive (at most, when the file is cut)
    bool kept;         // the connection serves another request
    bool chunked;
  };
  const Case cases[] = {
      {12288, "length", "GET", 12288, true, false},
      {300000, "length", "GET", 300000, true, false},         // more than the socket takes at once
      {12288, "length&cut=4096", "GET", 4096, false, false},  // the file lost its last pages
      {12288, "length&cut=0", "GET", 0, false, false},
      {12288, "length", "HEAD", 0, true, false},
      {3000, "", "GET", 3000, true, true},  // no length: the file is read and sent in pieces
      {3000, "cut=1000", "GET", 1000, false, true},  // and a last chunk would make it whole
  };
  for (const Case& c : cases) {
    const std::string name = c.method + " " + std::to_string(c.size) + "?" + c.query;
    WriteTestFile(c.size);
    const std::string content = file_content_;
    int fd = Connect(port_);
    SendAll(fd, c.method + " /cut?" + c.query + " HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string pending;
    Reply r = ReadReply(fd, pending, c.method == "HEAD");
    if (c.kept) {
      EXPECT_EQ(r.Get("content-length"), c.chunked ? "" : std::to_string(c.size)) << name;
      EXPECT_EQ(r.chunked, c.chunked) << name;
      EXPECT_TRUE(r.ok) << name;
      EXPECT_TRUE(r.body == content.substr(0, c.body)) << name;
      SendAll(fd, "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n");
      EXPECT_EQ(ReadReply(fd, pending).body, "GET") << name;
    } else {
      // The stream breaks before the reply is whole, with at most the bytes the file kept.
      EXPECT_FALSE(r.ok) << name;
      if (!r.status_line.empty() && !c.chunked) {
        EXPECT_LE(pending.size(), c.body) << name;
        EXPECT_TRUE(content.starts_with(pending)) << name;
      }
      EXPECT_TRUE(PeerClosed(fd)) << name;
    }
    ::close(fd);
    ASSERT_TRUE(WaitFor([&] { return !file_results_.empty(); }));
    std::lock_guard lock(mutex_);
    if (c.kept) {
      EXPECT_EQ(file_results_.back().written, c.method == "HEAD" ? c.size : c.body) << name;
    } else {
      EXPECT_LE(file_results_.back().written, c.body) << name;
    }
    EXPECT_EQ(file_results_.back().error == WriteError::kShortFile, !c.kept) << name;
    file_results_.clear();
  }
}

TEST_F(HttpServerTest, ManyIdleConnectionsKeepBeingServed) {
  // Enough connections that workers hold waiting ones without their coroutine: more than
  // 256 per worker on average, so that at least one worker holds more than that.
  const std::size_t count = 300 * WorkerPool::CpuCount();
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  // Both ends of each connection live in this process, so each takes two descriptors, and 64 are
  // left for the rest. With 8 CPUs that is 2400 connections and 4864 descriptors.
  if (limit.rlim_cur < 2 * count + 64) {
    // A process may raise its soft limit up to the hard one; if that isn't enough, the test is
    // skipped below.
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 2 * count + 64);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
  if (limit.rlim_cur < 2 * count + 64) GTEST_SKIP() << "too few file descriptors";
  std::vector<int> fds;
  for (std::size_t i = 0; i < count; ++i) {
    fds.push_back(Connect(port_));
    ASSERT_GE(fds.back(), 0);
  }
  // The second round reaches connections that have gone back to waiting after a reply.
  for (int round = 0; round < 2; ++round) {
    // The requests go out to all connections before a reply is read, so many waiting ones have to
    // wake up together.
    for (int fd : fds) ASSERT_TRUE(SendAll(fd, "GET /echo HTTP/1.1\r\nHost: x\r\n\r\n"));
    for (int fd : fds) {
      std::string pending;
      ASSERT_EQ(ReadReply(fd, pending).body, "GET");
    }
  }
  for (int fd : fds) ::close(fd);
}

// Accepted connections take no-delay and the keep-alive probes from the listener, so the
// accept costs no further system call.
TEST(HttpServerListen, AcceptedSocketsInheritTheListenersOptions) {
  Listener listener;
  ASSERT_FALSE(OpenListener("tcp", "127.0.0.1:0", listener));
  const int port = std::stoi(listener.local_address.substr(listener.local_address.rfind(':') + 1));
  const int client = Connect(port);
  // Connect has returned, so the connection is already in the listener's queue. Accepting it here
  // by hand keeps the server's own code from setting any option on it.
  const int accepted = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted, 0);
  struct Case {
    int level, name, want;
  };
  // The two keep-alive times are in seconds: 180 idle before the first probe and 180 between
  // probes.
  const Case kCases[] = {{IPPROTO_TCP, TCP_NODELAY, 1},
                         {SOL_SOCKET, SO_KEEPALIVE, 1},
                         {IPPROTO_TCP, TCP_KEEPIDLE, 180},
                         {IPPROTO_TCP, TCP_KEEPINTVL, 180}};
  for (const Case& c : kCases) {
    int value = -1;
    socklen_t len = sizeof value;
    ASSERT_EQ(::getsockopt(accepted, c.level, c.name, &value, &len), 0);
    // For an on/off option any non-zero value means on, so it is folded to 1 before comparing. The
    // times are compared as they are.
    EXPECT_EQ(value != 0 && c.want == 1 ? 1 : value, c.want) << c.name;
  }
  ::close(accepted);
  ::close(client);
  ::close(listener.fd);
}

TEST(HttpServerListen, AddressesAndTheirErrors) {
  struct Case {
    std::string network, address;
    std::string error;           // empty: the listen succeeds
    std::string address_prefix;  // of LocalAddress on success
  };
  // An empty host means the wildcard, which is an IPv4 one for "tcp4". The unknown network is
  // reported without the address, unlike the other errors.
  const Case cases[] = {
      {"tcp", "127.0.0.1:0", "", "127.0.0.1:"},
      {"tcp4", ":0", "", "0.0.0.0:"},
      {"tcp", "nonsense", "listen tcp nonsense: missing port in address", ""},
      {"tcp", ":99999", "listen tcp :99999: invalid port", ""},
      {"udp", ":0", "listen udp: unknown network udp", ""},
  };
  for (const Case& c : cases) {
    HttpServer server;
    Error err = server.Listen(c.network, c.address);
    EXPECT_EQ(err.Text(), c.error) << c.address;
    EXPECT_EQ(server.listening(), c.error.empty());
    // On failure the expected prefix is empty and fits any text, so this checks the successful
    // rows only.
    EXPECT_TRUE(server.LocalAddress().starts_with(c.address_prefix)) << server.LocalAddress();
  }
}

// The accept loop meets a full descriptor table in a child process, so that the limit
// touches nothing else.
TEST(HttpServerAccept, TransientFailuresBackOffAndAreLogged) {
  // Carries lines from the child to the parent: first the address, then log messages, with
  // "limited" marking the moment the limit is in force.
  int log_pipe[2];
  ASSERT_EQ(::pipe(log_pipe), 0);
  // The parent says when the first connection is over: from then on the server is idle, and
  // it must stay idle while the table is full, since the sanitizers' own checks need
  // descriptors and would report false failures without them.
  int go_pipe[2];
  ASSERT_EQ(::pipe(go_pipe), 0);
  // The fork comes before the server is made, because only the calling thread lives on in the
  // child; server threads started earlier would be missing there.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    ::close(log_pipe[0]);
    HttpServer server;
    std::mutex m;
    std::condition_variable served;
    bool first = false;
    server.SetDispatch([&](const Request&, ResponseWriter& w) -> asio::awaitable<void> {
      co_await w.Write("ok");
      // Locked after the write has finished, so the mutex isn't held across a suspension. The
      // captured locals outlive the handler, since the child stays in this block until it ends.
      std::lock_guard lock(m);
      first = true;
      served.notify_all();
    });
    server.SetErrorLog([&](std::string_view message) {
      // Text and newline go out in one write, so a short line can't be mixed with one written by
      // another thread.
      std::string line = std::string(message) + "\n";
      (void)!::write(log_pipe[1], line.data(), line.size());
    });
    // If this fails, the child's end closes the pipe and the parent gets an empty address. _exit
    // leaves the test framework's own cleanup to the parent.
    if (server.Listen("tcp", ":0")) ::_exit(2);
    std::string address = server.LocalAddress() + "\n";
    (void)!::write(log_pipe[1], address.data(), address.size());
    // Serve() needs a thread of its own because this one has yet to lower the limit while the
    // server runs.
    std::thread serve([&] { server.Serve(); });
    {
      std::unique_lock lock(m);
      // One request is served in full first, so that whatever the server opens on first use is
      // open before the table fills up.
      served.wait(lock, [&] { return first; });
    }
    char go;
    (void)!::read(go_pipe[0], &go, 1);
    // The peer has seen the close; the connection's teardown follows at once.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // No descriptor above the lowest free one may be opened from now on.
    int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    // The limit is one above the highest number that may be opened. If 0 to 11 are taken, the
    // lowest free number is 12, and with a limit of 12 each further open fails, while descriptors
    // already open keep working.
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    ::setrlimit(RLIMIT_NOFILE, &limit);
    (void)!::write(log_pipe[1], "limited\n", 8);
    // Serve() isn't closed here, so the child waits at this point until the parent kills it.
    serve.join();
    ::_exit(0);
  }
  ::close(log_pipe[1]);
  ::close(go_pipe[0]);
  // Keeps what was read beyond a line end, since one read can bring several lines.
  std::string log;
  // Returns the next line without its newline, or an empty string when the pipe is closed or
  // silent for 20 seconds, so a stuck child fails the test and doesn't hang it.
  auto read_line = [&]() {
    std::size_t nl;
    while ((nl = log.find('\n')) == std::string::npos) {
      pollfd p{log_pipe[0], POLLIN, 0};
      char buf[4096];
      ssize_t n = ::poll(&p, 1, 20000) > 0 ? ::read(log_pipe[0], buf, sizeof buf) : -1;
      if (n <= 0) return std::string();
      log.append(buf, static_cast<std::size_t>(n));
    }
    std::string line = log.substr(0, nl);
    log.erase(0, nl + 1);
    return line;
  };
  // Also used below as part of the expected messages, which name the listening address exactly as
  // LocalAddress gave it.
  const std::string address = read_line();
  ASSERT_FALSE(address.empty());
  const int port = std::stoi(address.substr(address.rfind(':') + 1));
  int first = Connect(port);
  std::string pending;
  SendAll(first, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(ReadReply(first, pending).body, "ok");
  char rest[256];
  // Reads up to the server's close; the child may be told to go on only when this connection is
  // over.
  while (::read(first, rest, sizeof rest) > 0) {
  }
  (void)!::write(go_pipe[1], "g", 1);
  ::close(go_pipe[1]);
  EXPECT_EQ(read_line(), "limited");
  // A failed accept may drop the connection that it met, so each failure gets a connection
  // of its own; one accept already waiting in the kernel may still succeed first.
  int more[5] = {Connect(port), Connect(port), Connect(port), Connect(port), Connect(port)};
  const std::string prefix =
      "http: Accept error: accept tcp " + address + ": accept4: too many open files; retrying in ";
  // The pause doubles with each failure in a row: 5, 10, then 20 milliseconds. Five connections
  // are enough for three failures even if one is accepted first.
  EXPECT_EQ(read_line(), prefix + "5ms");
  EXPECT_EQ(read_line(), prefix + "10ms");
  EXPECT_EQ(read_line(), prefix + "20ms");
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(first);
  for (int fd : more) ::close(fd);
  ::close(log_pipe[0]);
}

}  // namespace
}  // namespace vellum::http
