/*
 * Serves real files from a temporary directory through ServeFileContent and checks the status,
 * headers, body and counted size of what comes back, with no socket involved. Make writes a file
 * and opens it. Serve turns a header list into a request, runs the coroutine to its end on a local
 * io_context and returns a snapshot of what MemoryWriter collected. The tests compare that
 * snapshot with literal expectations, from ranges and conditions to sniffed types, large copies,
 * failing writes and content without a usable size.
 */
#include "assets/serve_file_content.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "assets/file_handle.hpp"
#include "server/server.hpp"

namespace vellum::assets {
namespace {

// Keeps the reply in memory; can be told to fail from its n-th body write on, like a peer
// that stops reading.
class MemoryWriter : public http::ResponseWriter {
 public:
  http::HeaderMap& Header() override { return header; }
  void WriteHeader(int code) override {
    // The first status wins and later calls change nothing; 0 stands for no status yet.
    if (status == 0) status = code;
  }
  asio::awaitable<http::WriteResult> Write(std::string_view bytes) override {
    // Write and WriteFile share one counter, so fail_from counts body writes of both kinds. A
    // refused write doesn't raise the counter, so every later one is refused too. With fail_from
    // 2, two writes succeed and the rest report a broken pipe with 0 bytes.
    if (fail_from >= 0 && writes >= fail_from) {
      co_return http::WriteResult{0, std::make_error_code(std::errc::broken_pipe)};
    }
    ++writes;
    body.append(bytes);
    co_return http::WriteResult{bytes.size(), {}};
  }
  asio::awaitable<http::WriteResult> WriteFile(int fd, std::int64_t offset, std::int64_t count,
                                               const http::FileStamp&) override {
    if (fail_from >= 0 && writes >= fail_from) {
      co_return http::WriteResult{0, std::make_error_code(std::errc::broken_pipe)};
    }
    ++writes;
    ++file_writes;
    std::string buf(static_cast<std::size_t>(count), '\0');
    // Reads at the given offset without moving the descriptor's own. Where the file ends early,
    // the result holds fewer bytes than `count` and no error, so the caller has to notice the
    // short count itself.
    const ssize_t n = ::pread(fd, buf.data(), buf.size(), offset);
    const std::size_t got = n > 0 ? static_cast<std::size_t>(n) : 0;
    body.append(buf.data(), got);
    co_return http::WriteResult{got, {}};
  }

  http::HeaderMap header;
  int status = 0;
  std::string body;
  int writes = 0;
  int file_writes = 0;
  // Negative means that no write fails.
  int fail_from = -1;
};

struct Reply {
  int status = 0;
  http::HeaderMap headers;
  std::string body;
  std::int64_t size = 0;  // what the response counted
  int writes = 0;
  int file_writes = 0;

  std::string Get(std::string_view name) const { return std::string(headers.Get(name)); }
};

// The fraction of 0.7 s is deliberate: HTTP dates hold whole seconds, so a client that sends back
// kLastModified must still count as up to date.
constexpr ModTime kModified{1641038400, 700000000};  // Sat, 01 Jan 2022 12:00:00.7 GMT
constexpr std::string_view kLastModified = "Sat, 01 Jan 2022 12:00:00 GMT";

// Each test gets its own directory. The server is never started; it's there because a
// RequestContext is built from one.
class ServeFileContentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vellum-serve-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  FileHandle Make(const std::string& name, const std::string& content) {
    // The unnamed stream is destroyed at the end of this statement, which flushes the bytes to
    // disk before the open below.
    std::ofstream(dir_ / name, std::ios::binary) << content;
    return FileHandle(::open((dir_ / name).c_str(), O_RDONLY | O_CLOEXEC));
  }

  // Takes a bare descriptor, so the caller's FileHandle must stay alive for the call. With
  // `size_known` false the content is handed over without a size, and the descriptor isn't touched
  // here.
  Reply Serve(int fd, std::string_view name,
              std::vector<std::pair<std::string, std::string>> headers, ModTime mtime = kModified,
              bool size_known = true, int fail_from = -1) {
    http::Request request;
    request.method = "GET";
    request.path = "/x";
    std::string fields;
    // Every field ends in its own CRLF, as in "Range: bytes=0-0\r\n", and no blank line follows
    // the last.
    for (const auto& [n, v] : headers) fields += n + ": " + v + "\r\n";
    request.SetFields(fields);
    MemoryWriter writer;
    writer.fail_from = fail_from;
    server::RequestContext context(server_);
    context.Reset(request, writer);
    std::optional<std::int64_t> size;
    // Leaves the descriptor's offset at the end of the file, so the body can't come from a plain
    // read that trusts the current offset.
    if (size_known) size = static_cast<std::int64_t>(::lseek(fd, 0, SEEK_END));
    asio::io_context io;
    // The coroutine works on this function's locals, which stay valid because run() returns only
    // when no work is left. The detached handler drops an exception, so a throw would show only as
    // a wrong reply.
    asio::co_spawn(
        io, ServeFileContent(context.response, request, name, mtime, FileContent{fd, size, {}}),
        asio::detached);
    io.run();
    // Filled by position, so the order must match the fields of Reply.
    return {writer.status,         writer.header, writer.body,
            context.response.size, writer.writes, writer.file_writes};
  }

  std::filesystem::path dir_;
  server::Server server_;
};

TEST_F(ServeFileContentTest, TenByteFileRanges) {
  const FileHandle f = Make("ten.txt", "0123456789");
  struct Case {
    std::string range;
    int status;
    std::string content_range;  // empty: none
    std::string body;
  };
  // Ends past the file are cut: 8-100 becomes 8-9, and a suffix of 20 becomes all ten bytes, still
  // as a 206. A range that overlaps nothing is dropped beside a good one, and the one left is sent
  // without multipart. Ranges that add up to more than the file, such as 0-9,0-0 with 11 bytes of
  // 10, give the whole file. A 416 names the size only when the ranges parsed but none overlapped.
  const Case kCases[] = {
      {"", 200, "", "0123456789"},
      {"bytes=0-0", 206, "bytes 0-0/10", "0"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-20", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=5-", 206, "bytes 5-9/10", "56789"},
      {"bytes=8-100", 206, "bytes 8-9/10", "89"},
      {"bytes=+1-+2", 206, "bytes 1-2/10", "12"},
      {"bytes=10-,0-1", 206, "bytes 0-1/10", "01"},
      {"bytes=0-1,-0", 206, "bytes 0-1/10", "01"},
      {"bytes=", 200, "", "0123456789"},
      {"bytes=,", 200, "", "0123456789"},
      {"bytes=0-9,0-0", 200, "", "0123456789"},
      {"bytes=10-", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=-0", 416, "bytes */10", "invalid range: failed to overlap\n"},
      {"bytes=5-1", 416, "", "invalid range\n"},
      {"bytes=5", 416, "", "invalid range\n"},
      {"bytes=a-b", 416, "", "invalid range\n"},
      {"Bytes=0-1", 416, "", "invalid range\n"},
  };
  for (const auto& c : kCases) {
    std::vector<std::pair<std::string, std::string>> headers;
    // An empty case sends no Range header at all, rather than an empty one.
    if (!c.range.empty()) headers.emplace_back("Range", c.range);
    const Reply r = Serve(f.get(), "ten.txt", headers);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.Get("Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(r.body, c.body) << c.range;
    EXPECT_EQ(r.size, static_cast<std::int64_t>(r.body.size())) << c.range;
    EXPECT_EQ(r.Get("Last-Modified"), kLastModified) << c.range;
    // An error replaces the file's type with plain text and offers no ranges, though
    // Last-Modified, checked above, stays.
    if (c.status == 416) {
      EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8") << c.range;
      EXPECT_EQ(r.Get("X-Content-Type-Options"), "nosniff") << c.range;
      EXPECT_FALSE(r.headers.Has("Accept-Ranges")) << c.range;
    } else {
      EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8") << c.range;
      EXPECT_EQ(r.Get("Accept-Ranges"), "bytes") << c.range;
      EXPECT_EQ(r.Get("Content-Length"), std::to_string(c.body.size())) << c.range;
    }
  }
}

TEST_F(ServeFileContentTest, MultipartBodyByteForByte) {
  const FileHandle f = Make("ten.png", "0123456789");
  // The two ranges add up to exactly the file's ten bytes, which is still answered in parts; only
  // a larger sum falls back to the whole file.
  const Reply r = Serve(f.get(), "ten.png", {{"Range", "bytes=0-4,5-9"}});
  ASSERT_EQ(r.status, 206);
  const std::string type = r.Get("Content-Type");
  std::smatch m;
  ASSERT_TRUE(
      std::regex_match(type, m, std::regex("multipart/byteranges; boundary=([0-9a-f]{60})")))
      << type;
  // The boundary differs per reply, so the expected body is built around the one announced in the
  // header.
  const std::string b = m[1];
  const std::string want = "--" + b +
                           "\r\nContent-Range: bytes 0-4/10\r\nContent-Type: image/png\r\n\r\n"
                           "01234\r\n--" +
                           b +
                           "\r\nContent-Range: bytes 5-9/10\r\nContent-Type: image/png\r\n\r\n"
                           "56789\r\n--" +
                           b + "--\r\n";
  EXPECT_EQ(r.body, want);
  EXPECT_EQ(r.Get("Content-Length"), std::to_string(want.size()));
  EXPECT_EQ(r.size, static_cast<std::int64_t>(want.size()));
  // Each part carries its own Content-Range, so the reply as a whole must have none.
  EXPECT_FALSE(r.headers.Has("Content-Range"));

  const Reply again = Serve(f.get(), "ten.png", {{"Range", "bytes=0-4,5-9"}});
  EXPECT_NE(again.Get("Content-Type"), type);
}

TEST_F(ServeFileContentTest, ConditionalReplies) {
  const FileHandle f = Make("ten.txt", "0123456789");
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  // Serve sets no ETag, so "*" matches while the tag "x" doesn't. An If-None-Match that fails to
  // match also switches off If-Modified-Since: the 2040 date alone would give a 304. A malformed
  // tag ends the list, so the star in `x, *` is never reached, and a date that doesn't parse is
  // ignored. A failed If-Range drops the range and sends the whole file.
  const Case kCases[] = {
      {{{"If-None-Match", "*"}}, 304},
      {{{"If-None-Match", "\"x\""}, {"If-Modified-Since", "Sun, 01 Jan 2040 00:00:00 GMT"}}, 200},
      {{{"If-Modified-Since", std::string(kLastModified)}}, 304},
      {{{"If-Modified-Since", "Sat, 01 Jan 2022 11:59:59 GMT"}}, 200},
      {{{"If-Match", "*"}}, 200},
      {{{"If-Match", "\"x\""}}, 412},
      {{{"If-Match", "\"x\", *"}}, 200},
      {{{"If-Match", "x, *"}}, 412},
      {{{"If-Unmodified-Since", "Sat, 01 Jan 2022 11:59:59 GMT"}}, 412},
      {{{"If-Unmodified-Since", "not a date"}}, 200},
      {{{"Range", "bytes=0-0"}, {"If-Range", "\"x\""}}, 200},
      {{{"Range", "bytes=0-0"}, {"If-Range", std::string(kLastModified)}}, 206},
  };
  for (const auto& c : kCases) {
    const Reply r = Serve(f.get(), "ten.txt", c.headers);
    const std::string note = c.headers.front().first + ": " + c.headers.front().second;
    EXPECT_EQ(r.status, c.status) << note;
    EXPECT_EQ(r.Get("Last-Modified"), kLastModified) << note;
    if (c.status == 304 || c.status == 412) {
      EXPECT_FALSE(r.headers.Has("Content-Type")) << note;
      EXPECT_FALSE(r.headers.Has("Content-Length")) << note;
      EXPECT_EQ(r.body, "") << note;
    }
  }
}

// A time of zero counts as unknown: it isn't announced, and the 2040 date, which would otherwise
// give a 304, is not compared with it.
TEST_F(ServeFileContentTest, EpochFileHasNoLastModified) {
  const FileHandle f = Make("ten.txt", "0123456789");
  const Reply r =
      Serve(f.get(), "ten.txt", {{"If-Modified-Since", "Sun, 01 Jan 2040 00:00:00 GMT"}}, {0, 0});
  EXPECT_EQ(r.status, 200);
  EXPECT_FALSE(r.headers.Has("Last-Modified"));
}

TEST_F(ServeFileContentTest, EmptyFileIgnoresRangesThatParse) {
  const FileHandle f = Make("empty.css", "");
  // Neither range can overlap zero bytes, yet the reply is a 200 and not the 416 that a ten-byte
  // file gives for a range outside it. A range that doesn't parse is still refused, as the last
  // check shows.
  for (const char* range : {"bytes=0-0", "bytes=-5"}) {
    const Reply r = Serve(f.get(), "empty.css", {{"Range", range}});
    EXPECT_EQ(r.status, 200) << range;
    EXPECT_EQ(r.Get("Content-Length"), "0") << range;
    EXPECT_EQ(r.Get("Content-Type"), "text/css; charset=utf-8") << range;
  }
  EXPECT_EQ(Serve(f.get(), "empty.css", {{"Range", "bytes=x"}}).status, 416);
}

TEST_F(ServeFileContentTest, SniffsUnknownExtensionsAndSendsSmallFilesInOneWrite) {
  const FileHandle html = Make("page.unknownext", "<!DOCTYPE html><p>hi</p>");
  const Reply r = Serve(html.get(), "page.unknownext", {});
  EXPECT_EQ(r.Get("Content-Type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, "<!DOCTYPE html><p>hi</p>");
  EXPECT_EQ(r.writes, 1);

  const FileHandle png = Make("noext", std::string("\x89PNG\r\n\x1a\n", 8) + std::string(600, 'x'));
  // The parts hold just the first two bytes and the last one, so the type in their headers has to
  // be sniffed from the start of the file, not from the bytes sent.
  const Reply p = Serve(png.get(), "noext", {{"Range", "bytes=0-1,-1"}});
  EXPECT_NE(p.body.find("Content-Type: image/png\r\n"), std::string::npos);
}

TEST_F(ServeFileContentTest, LargeFileStreamsByFile) {
  std::string content(300 * 1024, '\0');
  // The values repeat only every 256 bytes, so a copy from a wrong offset shows unless it is off
  // by a multiple of 256.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  const FileHandle f = Make("big.bin", content);
  const Reply whole = Serve(f.get(), "big.bin", {});
  EXPECT_EQ(whole.body, content);
  EXPECT_GE(whole.file_writes, 1);
  const Reply part = Serve(f.get(), "big.bin", {{"Range", "bytes=1000-200000"}});
  // Both ends are included: 200000 - 1000 + 1 = 199001 bytes.
  EXPECT_EQ(part.body, content.substr(1000, 199001));
  // 300000 bytes in two ranges stay below the file's 307200, so this is a multipart reply; its
  // second part must arrive unbroken.
  const Reply multi = Serve(f.get(), "big.bin", {{"Range", "bytes=0-99999,100000-299999"}});
  EXPECT_EQ(std::to_string(multi.body.size()), multi.Get("Content-Length"));
  EXPECT_NE(multi.body.find(content.substr(100000, 200000)), std::string::npos);
}

TEST_F(ServeFileContentTest, PeerThatStopsReadingEndsTheCopySilently) {
  const FileHandle f = Make("big.bin", std::string(200 * 1024, 'z'));
  // Covers the whole file, a multipart body and a single range.
  for (const char* range : {"", "bytes=0-1,-150000", "bytes=5-"}) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (*range != '\0') headers.emplace_back("Range", range);
    const Reply full = Serve(f.get(), "big.bin", headers);
    ASSERT_EQ(std::to_string(full.body.size()), full.Get("Content-Length")) << range;
    // Fail at every write that the whole reply needed: each ends the body short, quietly.
    for (int fail_from = 0; fail_from < full.writes; ++fail_from) {
      const Reply r = Serve(f.get(), "big.bin", headers, kModified, true, fail_from);
      // The status holds even when the very first body write fails, since it is set before that.
      // The counted size must cover only bytes that the writer accepted.
      EXPECT_EQ(r.status, full.status) << range << " " << fail_from;
      EXPECT_EQ(r.size, static_cast<std::int64_t>(r.body.size())) << range << " " << fail_from;
      EXPECT_LT(r.body.size(), full.body.size()) << range << " " << fail_from;
    }
  }
}

TEST_F(ServeFileContentTest, ShortFileEndsTheBodyShort) {
  // The size handed in is larger than the file: the copy stops where the file ends.
  const FileHandle f = Make("short.txt", "abc");
  // Built by hand because Serve measures the real size and so can't hand in a wrong one.
  http::Request request;
  request.method = "GET";
  MemoryWriter writer;
  server::RequestContext context(server_);
  context.Reset(request, writer);
  asio::io_context io;
  asio::co_spawn(io,
                 ServeFileContent(context.response, request, "short.txt", kModified,
                                  FileContent{f.get(), 100000, {}}),
                 asio::detached);
  io.run();
  // The header has already promised the size handed in, while the count covers only the 3 bytes
  // that existed.
  EXPECT_EQ(writer.header.Get("Content-Length"), "100000");
  EXPECT_EQ(writer.body, "abc");
  EXPECT_EQ(context.response.size, 3);
}

TEST_F(ServeFileContentTest, ContentThatCannotSeek) {
  int fds[2];
  // A pipe has no position to seek to, so its size can't be found. The write end stays open with
  // nothing written, so a read from it would block rather than report the end.
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const FileHandle read_end(fds[0]);
  const FileHandle write_end(fds[1]);
  // One name has a type by extension and the other would need sniffing; both must end in the same
  // plain-text error.
  for (const char* name : {"x.css", "noext"}) {
    const Reply r = Serve(read_end.get(), name, {}, kModified, false);
    EXPECT_EQ(r.status, 500) << name;
    EXPECT_EQ(r.body, "seeker can't seek\n") << name;
    EXPECT_EQ(r.Get("Content-Type"), "text/plain; charset=utf-8") << name;
    EXPECT_EQ(r.Get("Last-Modified"), kLastModified) << name;
  }
}

}  // namespace
}  // namespace vellum::assets
