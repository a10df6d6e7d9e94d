// The bytes that a worker keeps of a small file, seen from a client: replies over real
// sockets from a real server, with the access log, for real files that change on disk.

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "accesslog/access_log.hpp"
#include "assets/asset_route.hpp"
#include "assets/kept_files.hpp"
#include "server/server.hpp"
#include "text/fast_paths.hpp"
#include "unit/http/test_client.hpp"

namespace vellum::assets {
namespace {

namespace fs = std::filesystem;
using http::testing::Connect;
using http::testing::ReadMore;
using http::testing::SendAll;

std::string Contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A text of `n` bytes made of `c` and the byte's position, so that two of one size differ.
std::string Text(std::size_t n, char c) {
  std::string s(n, c);
  for (std::size_t i = 0; i < n; i += 7) s[i] = static_cast<char>('0' + i % 10);
  return s;
}

// Waits until every file's change time lies more than the settling time behind the clock:
// only then may its bytes be kept. The one wait of each test that needs settled files.
void WaitUntilSettled() {
  std::this_thread::sleep_for(std::chrono::milliseconds(KeptFiles::kSettledFor * 1000 + 100));
}

// One whole reply as it came over the wire, with the Date value blanked. Every reply here
// has a Content-Length but the 304, which has no body.
std::string ReadRawReply(int fd) {
  std::string raw;
  for (;;) {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end != std::string::npos) {
      const std::size_t at = raw.find("\r\nContent-Length: ");
      const std::size_t length = at < end ? std::stoul(raw.substr(at + 18)) : 0;
      if (raw.size() >= end + 4 + length) break;
    }
    if (!ReadMore(fd, raw)) break;
  }
  const std::size_t date = raw.find("\r\nDate: ");
  if (date != std::string::npos) raw.replace(date + 8, 29, 29, '-');
  return raw;
}

std::string BodyOf(const std::string& raw) { return raw.substr(raw.find("\r\n\r\n") + 4); }

// A server with two file routes and the access log on an ephemeral port; the log's lines go
// to a pipe that the test reads.
class KeptBytesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellum-kept-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::pipe2(log_, O_CLOEXEC | O_NONBLOCK), 0);
    server_.app_log().SetOutput(log_[1]);
    server_.AddLayer(accesslog::NewAccessLog());
    AddAssetRoute(server_, "/files", dir_.string());
    thread_ = std::thread([this] {
      // On one CPU the server has one worker, so every connection meets the same kept files.
      cpu_set_t set;
      CPU_ZERO(&set);
      ASSERT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
      int cpu = 0;
      while (!CPU_ISSET(cpu, &set)) ++cpu;
      CPU_ZERO(&set);
      CPU_SET(cpu, &set);
      ASSERT_EQ(::sched_setaffinity(0, sizeof set, &set), 0);
      (void)server_.Start(":0");
    });
    for (int i = 0; i < 2000 && server_.ListenAddress().empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string address = server_.ListenAddress();
    ASSERT_FALSE(address.empty());
    port_ = std::stoi(address.substr(address.rfind(':') + 1));
  }
  void TearDown() override {
    server_.Close();
    thread_.join();
    ::close(log_[0]);
    ::close(log_[1]);
    fs::remove_all(dir_);
    text::SetFastPaths(true);
  }

  // The replies to `requests`, sent one after another on one connection.
  std::vector<std::string> Replies(const std::vector<std::string>& requests) {
    std::vector<std::string> replies;
    const int fd = Connect(port_);
    EXPECT_GE(fd, 0);
    for (const std::string& request : requests) {
      EXPECT_TRUE(SendAll(fd, request));
      replies.push_back(ReadRawReply(fd));
    }
    ::close(fd);
    return replies;
  }

  // The next `count` access-log lines, with the time and the latency blanked.
  std::vector<std::string> LogLines(std::size_t count) {
    std::vector<std::string> lines;
    const std::regex varying(R"re(("(?:time|latency_human)":)"[^"]*"|("latency":)[0-9]+)re");
    while (lines.size() < count) {
      const std::size_t end = log_text_.find('\n');
      if (end == std::string::npos) {
        pollfd p{log_[0], POLLIN, 0};
        if (::poll(&p, 1, 20000) <= 0) break;  // a hang guard only
        char buf[4096];
        const ssize_t n = ::read(log_[0], buf, sizeof buf);
        if (n > 0) log_text_.append(buf, static_cast<std::size_t>(n));
        continue;
      }
      const std::string line = log_text_.substr(0, end);
      log_text_.erase(0, end + 1);
      if (line.find("\"uri\":") != std::string::npos) {
        lines.push_back(std::regex_replace(line, varying, "$1$2-"));
      }
    }
    return lines;
  }

  fs::path dir_;
  server::Server server_;
  std::thread thread_;
  int port_ = 0;
  int log_[2] = {-1, -1};
  std::string log_text_;
};

// Reads of a file, as inotify sees them.
class FileReads {
 public:
  explicit FileReads(const fs::path& path) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    EXPECT_GE(::inotify_add_watch(fd_, path.c_str(), IN_ACCESS), 0);
  }
  ~FileReads() { ::close(fd_); }
  // Whether the file was read since the last call. Events are taken after each reply, since
  // the kernel merges like events that wait unread.
  bool Taken() {
    alignas(inotify_event) char buf[4096];
    bool read = false;
    while (::read(fd_, buf, sizeof buf) > 0) read = true;
    return read;
  }

 private:
  int fd_;
};

// An unchanged file that has been left alone is read once and then served from its kept
// bytes: full and single-range replies read nothing. A change is seen by the next reply, and
// a file changed within the settling time is read for every reply.
TEST_F(KeptBytesTest, AnUnchangedFileIsReadOnceForItsReplies) {
  const fs::path file = dir_ / "still.css";
  Write(file, Text(3000, 's'));
  WaitUntilSettled();
  FileReads reads(file);
  const std::string get = "GET /files/still.css HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string range =
      "GET /files/still.css HTTP/1.1\r\nHost: x\r\nRange: bytes=10-19\r\n\r\n";
  const int fd = Connect(port_);
  const auto reply = [&](const std::string& request, bool& read) {
    EXPECT_TRUE(SendAll(fd, request));
    const std::string raw = ReadRawReply(fd);
    read = reads.Taken();
    return BodyOf(raw);
  };
  bool read = false;
  EXPECT_EQ(reply(get, read), Text(3000, 's'));
  EXPECT_TRUE(read);
  for (const std::string& request : {get, range, get}) {
    const std::string body = reply(request, read);
    EXPECT_EQ(body, request == get ? Text(3000, 's') : Text(3000, 's').substr(10, 10));
    EXPECT_FALSE(read) << request;
  }

  // With the fast paths off every reply reads the file, as before any was kept.
  text::SetFastPaths(false);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(reply(get, read), Text(3000, 's'));
    EXPECT_TRUE(read) << i;
  }
  text::SetFastPaths(true);
  EXPECT_EQ(reply(get, read), Text(3000, 's'));
  EXPECT_FALSE(read);

  // Written in place, to the same size: the stat shows a new change time.
  const int out = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_EQ(::pwrite(out, "CHANGED", 7, 100), 7);
  ::close(out);
  std::string want = Text(3000, 's');
  want.replace(100, 7, "CHANGED");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(reply(get, read), want);
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Still within the settling time: read again. (A slow run may have passed it.)
    if (now.tv_sec - st.st_ctim.tv_sec < KeptFiles::kSettledFor) {
      EXPECT_TRUE(read) << i;
    }
  }
  ::close(fd);
}

// Every reply and every access-log line is the same with the fast paths on and off, for
// files changed on disk in every way that a site's files change, while the change is recent
// and once it has settled, and for files whose bytes were kept before the change.
TEST_F(KeptBytesTest, RepliesAreThoseOfTheGeneralPath) {
  struct Case {
    const char* name;
    std::string bytes;
    void (*change)(const fs::path&);
  };
  const std::string edge(static_cast<std::size_t>(KeptFiles::kMaxBytesSize), 'e');
  const std::vector<Case> cases = {
      {"still.css", Text(300, 'a'), [](const fs::path&) {}},
      {"rewrite.css", Text(300, 'b'),
       [](const fs::path& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
         EXPECT_EQ(::pwrite(fd, Text(300, 'B').data(), 300, 0), 300);
         ::close(fd);
       }},
      {"touch.css", Text(300, 'c'),
       [](const fs::path& p) { EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), nullptr, 0), 0); }},
      {"back.css", Text(300, 'd'),
       [](const fs::path& p) {
         const timespec times[2] = {{1641038400, 0}, {1641038400, 0}};  // 2022: a 304 below
         EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       }},
      {"truncate.css", Text(300, 'e'), [](const fs::path& p) { fs::resize_file(p, 120); }},
      {"regrow.css", Text(300, 'f'),
       [](const fs::path& p) {
         fs::resize_file(p, 0);
         std::ofstream(p, std::ios::binary | std::ios::app) << Text(300, 'F');
       }},
      {"renamed.css", Text(300, 'g'),
       [](const fs::path& p) {
         Write(p.string() + ".new", Text(300, 'G'));
         fs::rename(p.string() + ".new", p);
       }},
      {"chmod.css", Text(300, 'h'),
       [](const fs::path& p) {
         fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
       }},
      {"append.css", Text(300, 'i'),
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "more"; }},
      // No extension: the type is sniffed, from the kept bytes too, and changes with them.
      {"sniffed", "<!DOCTYPE html><title>sniffed</title>",
       [](const fs::path& p) { Write(p, "%PDF-1.4 sniffed as another type!!!"); }},
      {"edge.bin", edge,
       [](const fs::path& p) { std::ofstream(p, std::ios::binary | std::ios::app) << "x"; }},
  };
  for (const Case& c : cases) Write(dir_ / c.name, c.bytes);

  // Each request kind twice on one connection: the first reply may read and keep the bytes,
  // the second is served from them.
  const auto requests_for = [](const char* name) {
    const std::string get = std::string("GET /files/") + name + " HTTP/1.1\r\nHost: x\r\n";
    std::vector<std::string> requests;
    for (const char* extra :
         {"", "Range: bytes=5-24\r\n", "Range: bytes=-7\r\n", "Range: bytes=0-0,3-4\r\n",
          "If-Modified-Since: Sat, 01 Jan 2022 12:00:00 GMT\r\n",
          "Range: bytes=1-2\r\nIf-Range: Sat, 01 Jan 2022 12:00:00 GMT\r\n", ""}) {
      requests.push_back(get + extra + "\r\n");
      requests.push_back(get + extra + "\r\n");
    }
    return requests;
  };
  const auto compare = [&](const char* phase) {
    for (const Case& c : cases) {
      const std::string want = Contents(dir_ / c.name);
      const std::vector<std::string> requests = requests_for(c.name);
      std::vector<std::string> replies[2], lines[2];
      for (const bool fast : {true, false}) {
        text::SetFastPaths(fast);
        replies[fast] = Replies(requests);
        lines[fast] = LogLines(requests.size());
        // A multipart body's boundary is new for every reply.
        for (std::string& r : replies[fast]) {
          const std::size_t at = r.find("boundary=");
          if (at == std::string::npos) continue;
          const std::string b = r.substr(at + 9, 60);
          for (std::size_t i; (i = r.find(b)) != std::string::npos;) r.replace(i, b.size(), "-");
        }
      }
      text::SetFastPaths(true);
      EXPECT_EQ(replies[true], replies[false]) << phase << " " << c.name;
      EXPECT_EQ(lines[true], lines[false]) << phase << " " << c.name;
      ASSERT_EQ(replies[true].size(), requests.size());
      EXPECT_EQ(BodyOf(replies[true].front()), want) << phase << " " << c.name;
      EXPECT_EQ(BodyOf(replies[true].back()), want) << phase << " " << c.name;
      EXPECT_EQ(replies[true][2], replies[true][3]) << phase << " " << c.name;
    }
  };
  // Whether a full GET now reads each file, or takes its kept bytes.
  const auto expect_kept = [&](const char* phase) {
    for (const Case& c : cases) {
      FileReads reads(dir_ / c.name);
      Replies({requests_for(c.name).front()});
      LogLines(1);
      const bool small = fs::file_size(dir_ / c.name) <= KeptFiles::kMaxBytesSize;
      EXPECT_EQ(reads.Taken(), !small) << phase << " " << c.name;
    }
  };
  compare("new");
  WaitUntilSettled();
  compare("settled");
  expect_kept("settled");
  for (const Case& c : cases) c.change(dir_ / c.name);
  compare("changed");
  WaitUntilSettled();
  compare("changed and settled");
  expect_kept("changed and settled");
}

}  // namespace
}  // namespace vellum::assets
