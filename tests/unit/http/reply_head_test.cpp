/*
 * Checks how a reply head is built, in the order its parts appear on the wire. ChooseFraming
 * settles from the facts of a reply how the client will learn where the body ends.
 * AppendStatusAndFields writes the status line and the handler's own fields and reports what it
 * found among them, and AppendLayerFields adds Date, framing and Connection and closes the head
 * with the blank line. Both append functions are compared byte for byte, so field order and
 * spacing in the tables are part of what is tested.
 */
#include "http/reply_head.hpp"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

// Passed to ChooseFraming as the most bytes a reply may hold back. The rows around it depend on
// it: a HEAD reply with 2049 bytes written gets no length.
constexpr std::uint64_t kHeld = 2048;

struct FramingCase {
  const char* note;
  ReplyFacts facts;
  // Reads as framing, length to announce, and whether the connection must close after the reply.
  FramingChoice want;
};

// A reply whose handler has returned with its whole body still held, so held and written are the
// same number. A declared length of -1 stands for a handler that set none.
ReplyFacts Finished(int status, std::int64_t declared, std::uint64_t held) {
  return {.status = status,
          .declared_length = declared,
          .held = held,
          .written = held,
          .finished = true};
}

TEST(ChooseFraming, OneRowPerCase) {
  using F = ReplyFraming;
  ReplyFacts head_small = Finished(200, -1, 0);
  head_small.head_method = true;
  // For HEAD the count comes from written, not held: nothing is held here, yet the row wants a
  // length of 100.
  head_small.written = 100;
  ReplyFacts head_large = head_small;
  head_large.written = kHeld + 1;
  ReplyFacts head_empty = head_small;
  // Zero bytes written to a HEAD request announce no length, whereas a finished reply to another
  // method with an empty body announces length 0.
  head_empty.written = 0;
  // With 0 of 500 declared bytes written this would count as short for another method and close
  // the connection. For HEAD it does not, since no body is due.
  ReplyFacts head_declared = Finished(200, 500, 0);
  head_declared.head_method = true;
  // Not marked finished, and 3000 bytes written exceed the 2048 held, so the total is unknown when
  // the head goes out.
  ReplyFacts streaming11 = {.status = 200, .held = 2048, .written = 3000};
  ReplyFacts streaming10 = streaming11;
  // HTTP/1.0 has no chunked coding, so the end of the connection has to mark the end of the body.
  streaming10.http10 = true;
  ReplyFacts streaming_declared = streaming10;
  // The declared length delimits the body even on HTTP/1.0. Only 3000 of 9000 bytes are written,
  // but an unfinished reply is not yet short, so the connection stays open.
  streaming_declared.declared_length = 9000;
  ReplyFacts finished10 = Finished(200, -1, 7);
  finished10.http10 = true;

  const FramingCase cases[] = {
      {"held body gets its length", Finished(200, -1, 5), {F::kLength, 5, false}},
      {"empty finished body: length 0", Finished(200, -1, 0), {F::kLength, 0, false}},
      {"HTTP/1.0 finished body: length too", finished10, {F::kLength, 7, false}},
      {"handler's length, met", Finished(200, 10, 10), {F::kNone, 0, false}},
      {"handler's length, short: close", Finished(200, 10, 4), {F::kNone, 0, true}},
      {"204 has no body", Finished(204, -1, 0), {F::kNone, 0, false}},
      {"304 has no body", Finished(304, -1, 0), {F::kNone, 0, false}},
      {"1xx has no body", Finished(101, -1, 0), {F::kNone, 0, false}},
      {"304 ignores a declared length", Finished(304, 10, 0), {F::kNone, 0, false}},
      {"HEAD tells the held length", head_small, {F::kLength, 100, false}},
      {"HEAD beyond the held size: no length", head_large, {F::kNone, 0, false}},
      {"HEAD with nothing written: no length", head_empty, {F::kNone, 0, false}},
      {"HEAD with the handler's length", head_declared, {F::kNone, 0, false}},
      {"streaming HTTP/1.1: chunked", streaming11, {F::kChunked, 0, false}},
      {"streaming HTTP/1.0: close-delimited", streaming10, {F::kClose, 0, true}},
      {"streaming with the handler's length", streaming_declared, {F::kNone, 0, false}},
  };
  for (const FramingCase& c : cases) {
    EXPECT_EQ(ChooseFraming(c.facts, kHeld), c.want) << c.note;
  }
}

struct HeadCase {
  const char* note;
  int code;
  bool http10;
  // Kept as a list rather than a map, because order and repeated names matter to the rows.
  std::vector<HeaderMap::Field> fields;
  std::string want_head;
  // An empty initializer means that no close, no length and no Date were found.
  HandlerFields want_found;
};

TEST(AppendStatusAndFields, FiltersAndReports) {
  // Each CR or LF in a value turns into one space, so a CRLF leaves two and no value can start a
  // new field line. The name with a NUL in it is built with an explicit length, as the literal
  // would otherwise end at the NUL. The refused length 4611686018427387910 is 2^62 + 6, and the
  // next valid Content-Length takes its place.
  const HeadCase cases[] = {
      {"status line of HTTP/1.1", 200, false, {}, "HTTP/1.1 200 OK\r\n", {}},
      {"status line of HTTP/1.0", 404, true, {}, "HTTP/1.0 404 Not Found\r\n", {}},
      {"unknown code: empty reason", 599, false, {}, "HTTP/1.1 599 \r\n", {}},
      {"fields in order",
       200,
       false,
       {{"Content-Type", "text/plain"}, {"X-A", "1"}},
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-A: 1\r\n",
       {}},
      {"names that are not tokens are dropped",
       200,
       false,
       {{"Bad Name", "1"}, {"", "2"}, {std::string("A\0B", 3), "3"}, {"Ok", "4"}},
       "HTTP/1.1 200 OK\r\nOk: 4\r\n",
       {}},
      {"line breaks in a value become spaces",
       200,
       false,
       {{"X-Split", "a\r\nInjected: 1\nb"}},
       "HTTP/1.1 200 OK\r\nX-Split: a  Injected: 1 b\r\n",
       {}},
      {"line breaks in short values and at the end of long ones",
       200,
       false,
       {{"X-Short", "a\nb"}, {"X-Tab", "a\tb"}, {"X-Long", "0123456789\r"}},
       "HTTP/1.1 200 OK\r\nX-Short: a b\r\nX-Tab: a\tb\r\nX-Long: 0123456789 \r\n",
       {}},
      {"Transfer-Encoding and Connection are the layer's",
       200,
       false,
       {{"transfer-encoding", "chunked"}, {"Connection", "keep-alive, Close"}},
       "HTTP/1.1 200 OK\r\n",
       {.close_requested = true}},
      {"Connection without close",
       200,
       false,
       {{"Connection", "keep-alive, closed"}},
       "HTTP/1.1 200 OK\r\n",
       {}},
      {"first valid Content-Length counts",
       200,
       false,
       {{"Content-Length", "x1"}, {"Content-Length", "12"}, {"content-length", "13"}},
       "HTTP/1.1 200 OK\r\nContent-Length: 12\r\n",
       {.declared_length = 12}},
      {"a Content-Length beyond 2^62 is dropped",
       200,
       false,
       {{"Content-Length", "4611686018427387910"}, {"Content-Length", "1000000000000000000"}},
       "HTTP/1.1 200 OK\r\nContent-Length: 1000000000000000000\r\n",
       {.declared_length = 1000000000000000000}},
      {"no Content-Length where no body may go",
       304,
       false,
       {{"Content-Length", "12"}, {"ETag", "\"a\""}},
       "HTTP/1.1 304 Not Modified\r\nETag: \"a\"\r\n",
       {}},
      {"a Date of the handler's own",
       200,
       false,
       {{"date", "Thu, 01 Jan 1970 00:00:00 GMT"}},
       "HTTP/1.1 200 OK\r\ndate: Thu, 01 Jan 1970 00:00:00 GMT\r\n",
       {.has_date = true}},
  };
  for (const HeadCase& c : cases) {
    // The function appends, so each row needs a string of its own.
    std::string head;
    const HandlerFields found = AppendStatusAndFields(head, c.code, c.http10, c.fields);
    EXPECT_EQ(head, c.want_head) << c.note;
    EXPECT_EQ(found, c.want_found) << c.note;
  }
}

TEST(AppendLayerFields, DateFramingAndConnection) {
  using F = ReplyFraming;
  struct Case {
    const char* note;
    // Empty when the handler has set its own Date, in which case no Date line is written.
    std::string_view date;
    FramingChoice choice;
    // This argument decides the Connection line, not the close flag inside choice: the last
    // chunked row has that flag false and still wants Connection: close.
    bool close;
    // HTTP/1.0 closes by default, so staying open must be stated with keep-alive. For HTTP/1.1 it
    // is the other way round and only closing is written.
    bool http10;
    std::string want;
  } const cases[] = {
      {"length, kept open",
       "D",
       {F::kLength, 42, false},
       false,
       false,
       "Date: D\r\nContent-Length: 42\r\n\r\n"},
      {"chunked",
       "D",
       {F::kChunked, 0, false},
       false,
       false,
       "Date: D\r\nTransfer-Encoding: chunked\r\n\r\n"},
      {"handler's own Date and length", "", {F::kNone, 0, false}, false, false, "\r\n"},
      {"close-delimited",
       "D",
       {F::kClose, 0, true},
       true,
       true,
       "Date: D\r\nConnection: close\r\n\r\n"},
      {"HTTP/1.0 kept open says so",
       "D",
       {F::kLength, 0, false},
       false,
       true,
       "Date: D\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n"},
      {"HTTP/1.1 closing",
       "",
       {F::kLength, 3, false},
       true,
       false,
       "Content-Length: 3\r\nConnection: close\r\n\r\n"},
      {"the longest length",
       "Sun, 06 Nov 1994 08:49:37 GMT",
       {F::kLength, 18446744073709551615u, false},
       false,
       false,
       "Date: Sun, 06 Nov 1994 08:49:37 GMT\r\nContent-Length: 18446744073709551615\r\n\r\n"},
      {"a length of ten digits",
       "",
       {F::kLength, 1000000000, false},
       false,
       false,
       "Content-Length: 1000000000\r\n\r\n"},
      {"chunked and closing",
       "",
       {F::kChunked, 0, false},
       true,
       false,
       "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"},
      {"a date far ahead",
       "Fri, 31 Dec 12345 23:59:59 GMT",
       {F::kNone, 0, false},
       false,
       true,
       "Date: Fri, 31 Dec 12345 23:59:59 GMT\r\nConnection: keep-alive\r\n\r\n"},
  };
  for (const Case& c : cases) {
    std::string head;
    AppendLayerFields(head, c.date, c.choice, c.close, c.http10);
    EXPECT_EQ(head, c.want) << c.note;
    // What the head held before stays in front.
    std::string after_status = "HTTP/1.1 200 OK\r\n";
    AppendLayerFields(after_status, c.date, c.choice, c.close, c.http10);
    EXPECT_EQ(after_status, "HTTP/1.1 200 OK\r\n" + c.want) << c.note;
  }
}

}  // namespace
}  // namespace vellum::http
