/*
 * Checks the request head parser from raw bytes to the filled Request. One table of valid heads
 * serves twice: each must parse completely with the expected values, and each proper prefix of it
 * must ask for more bytes. Other tables pin which error a bad head gives, and separate tests cover
 * field lookup, reuse of a Request, the size limit, the search for the blank line and the exact
 * bytes of the error replies. Many rows sit at the edge between two outcomes, so a changed result
 * usually means a changed rule.
 */
#include "http/request_parser.hpp"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/exact_copy.hpp"

namespace vellum::http {
namespace {

// The defaults describe an HTTP/1.1 request without a body that does not ask to close, so a row
// spells out only what differs.
struct Want {
  std::string_view method;
  std::string_view path;
  // Empty when the path needs no second form. It keeps the text as sent when that holds an escape,
  // as /p%41 does for /pA, and also for /#, where both forms read the same.
  std::string_view raw_path;
  std::string_view raw_query;
  std::string_view host;
  int major = 1;
  int minor = 1;
  // Content-Length: 0 also counts as kNone, so code that waits for a body need not treat zero
  // apart.
  BodyFraming framing = BodyFraming::kNone;
  // Huge lengths are accepted but become UINT64_MAX. That starts below the 64-bit range:
  // 4611686018427387910, which is 2^62 + 6, already does so. Chunked requests leave this at 0.
  std::uint64_t length = 0;
  // Set by a close member in Connection, whatever its case, and also when Content-Length and
  // Transfer-Encoding come together. HTTP/1.0 alone does not set it, so the version has to be
  // looked at separately.
  bool close = false;
};

// raw must be exactly one head with nothing after its blank line, since one test wants all of it
// consumed and another wants every shorter piece to be incomplete.
struct CompleteCase {
  std::string_view raw;
  Want want;
};

// Covers what the parser tolerates: blank lines before the request line, bare LF as a line end, an
// empty Host, a missing Host on HTTP/1.0, and equal Content-Length fields given twice. PRI *
// HTTP/2.0 is the one head here with a major version other than 1, and it needs no Host.
const CompleteCase kCompleteCases[] = {
    {"GET / HTTP/1.1\r\nHost: example.org\r\n\r\n", {"GET", "/", "", "", "example.org"}},
    {"GET /a/b?x=1&y HTTP/1.0\n\n", {"GET", "/a/b", "", "x=1&y", "", 1, 0}},
    {"\r\n\nPOST /p HTTP/1.1\r\nhost: h\r\nContent-Length: 12\r\n\r\n",
     {"POST", "/p", "", "", "h", 1, 1, BodyFraming::kLength, 12}},
    {"GET http://h.example:81/p%41?q HTTP/1.1\r\nHost: other\r\n\r\n",
     {"GET", "/pA", "/p%41", "q", "h.example:81"}},
    {"GET http://user@h.example HTTP/1.1\r\nHost: other\r\n\r\n", {"GET", "", "", "", "h.example"}},
    {"CONNECT h.example:443 HTTP/1.1\r\n\r\n", {"CONNECT", "", "", "", "h.example:443"}},
    {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", {"OPTIONS", "*", "", "", "h"}},
    {"PRI * HTTP/2.0\r\n\r\n", {"PRI", "*", "", "", "", 2, 0}},
    {"get /%7e HTTP/1.1\r\nHost: [::1]:80\r\n\r\n", {"get", "/~", "/%7e", "", "[::1]:80"}},
    {"GET / HTTP/1.1\r\nHost:\r\n\r\n", {"GET", "/", "", "", ""}},
    {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\ncontent-length: 5\r\n\r\n",
     {"POST", "/", "", "", "h", 1, 1, BodyFraming::kLength, 5}},
    {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n", {"POST", "/", "", "", "h"}},
    {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n",
     {"POST", "/", "", "", "h", 1, 1, BodyFraming::kChunked}},
    {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
     {"POST", "/", "", "", "h", 1, 1, BodyFraming::kChunked, 0, true}},
    {"GET / HTTP/1.1\r\nHost: h\r\nConnection: keep-alive, Close\r\n\r\n",
     {"GET", "/", "", "", "h", 1, 1, BodyFraming::kNone, 0, true}},
    {"GET / HTTP/1.1\r\nHost: h\r\nX-Long: 0123456\t89abcdef \x80\xff~ "
     "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}\r\n\r\n",
     {"GET", "/", "", "", "h"}},
    {"GET /# HTTP/1.9\r\nHost: h\r\nX-Any: \t v \"\xc3\xa9\" \t\r\n\r\n",
     {"GET", "/#", "/#", "", "h", 1, 9}},
    // The common shape, which is read in one pass per line, and its near neighbours.
    {"GET /images/bench.png HTTP/1.1\r\nHost: 127.0.0.1:5000\r\nUser-Agent: cg\r\n\r\n",
     {"GET", "/images/bench.png", "", "", "127.0.0.1:5000"}},
    {"GET /a HTTP/1.0\nHost:h\nX:\t\n\n", {"GET", "/a", "", "", "h", 1, 0}},
    {"GET /a HTTP/1.1\r\nHost: h \t \r\nX-Tabs: a\tb\tc\td\te\tf\tg\th\r\n\r\n",
     {"GET", "/a", "", "", "h"}},
    {"GET /abcdefghijklmnop?q HTTP/1.1\r\nHost: h\r\n\r\n",
     {"GET", "/abcdefghijklmnop", "", "q", "h"}},
    // Hosts with an empty port, and with a port after an IP literal.
    {"GET / HTTP/1.1\r\nHost: h:\r\n\r\n", {"GET", "/", "", "", "h:"}},
    {"GET / HTTP/1.1\r\nHost: [::1]\r\n\r\n", {"GET", "/", "", "", "[::1]"}},
    {"GET / HTTP/1.1\r\nHost: 127.0.0.1:5000\r\n\r\n", {"GET", "/", "", "", "127.0.0.1:5000"}},
    {"GET http://[::1]:5000/x HTTP/1.1\r\nHost: h\r\n\r\n", {"GET", "/x", "", "", "[::1]:5000"}},
    // Every length that is digits is valid, however large; a body no one will read.
    {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 4611686018427387910\r\n\r\n",
     {"POST", "/", "", "", "h", 1, 1, BodyFraming::kLength, UINT64_MAX}},
    {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775807\r\n\r\n",
     {"POST", "/", "", "", "h", 1, 1, BodyFraming::kLength, UINT64_MAX}},
    {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 99999999999999999999\r\n\r\n",
     {"POST", "/", "", "", "h", 1, 1, BodyFraming::kLength, UINT64_MAX}},
};

TEST(ParseRequestHead, CompleteHeads) {
  for (const CompleteCase& c : kCompleteCases) {
    ExactCopy buf(c.raw);
    Request r;
    ParseResult result = ParseRequestHead(buf.view(), r);
    // Ends the test at the first row that does not complete, because the values compared below
    // mean something only after a full parse.
    ASSERT_EQ(result.status, ParseStatus::Complete) << c.raw;
    // Blank lines skipped at the start count as consumed too, so the next request begins right
    // after this number of bytes.
    EXPECT_EQ(result.consumed, c.raw.size()) << c.raw;
    EXPECT_EQ(r.method, c.want.method) << c.raw;
    EXPECT_EQ(r.path, c.want.path) << c.raw;
    EXPECT_EQ(r.raw_path, c.want.raw_path) << c.raw;
    EXPECT_EQ(r.raw_query, c.want.raw_query) << c.raw;
    EXPECT_EQ(r.host, c.want.host) << c.raw;
    EXPECT_EQ(r.major, c.want.major) << c.raw;
    EXPECT_EQ(r.minor, c.want.minor) << c.raw;
    EXPECT_EQ(r.body_framing, c.want.framing) << c.raw;
    EXPECT_EQ(r.body_length, c.want.length) << c.raw;
    EXPECT_EQ(r.close_requested, c.want.close) << c.raw;
  }
}

// A head that arrives in pieces must not be refused early. Cut after HTTP/1 the request line looks
// malformed, yet the answer has to be NeedMore until the rest is there.
TEST(ParseRequestHead, EveryPrefixNeedsMore) {
  for (const CompleteCase& c : kCompleteCases) {
    ExactCopy buf(c.raw);
    // Starts at 0, so empty input is covered, and stops one byte short of the whole head. A head
    // that ends in CRLF CRLF thus still needs its final LF.
    for (std::size_t n = 0; n < c.raw.size(); ++n) {
      Request r;
      EXPECT_EQ(ParseRequestHead(buf.view(n), r).status, ParseStatus::NeedMore)
          << c.raw.substr(0, n);
    }
  }
}

TEST(ParseRequestHead, HeaderFieldsInOrder) {
  ExactCopy buf(
      "GET / HTTP/1.1\r\nHost: h\r\nX-A:1\r\nx-a:  two words \r\nContent-Length: 007\r\n\r\n");
  Request r;
  ASSERT_EQ(ParseRequestHead(buf.view(), r).status, ParseStatus::Complete);
  std::vector<HeaderField> headers;
  // The reader walks the text of the field lines and hands out one field per call until none is
  // left.
  FieldReader reader(r.fields());
  for (HeaderField f; reader.Next(f);) headers.push_back(f);
  // Host, X-A, x-a and Content-Length: repeated names are kept as separate fields, not merged.
  ASSERT_EQ(headers.size(), 4u);
  // The name comes back in the sender's own case, while lookup by name ignores case.
  EXPECT_EQ(headers[2].name, "x-a");
  // Whitespace around the value is cut off and the space inside it stays.
  EXPECT_EQ(headers[2].value, "two words");
  // Of several fields with the same name the first one answers, so this is the value of X-A and
  // not that of x-a.
  EXPECT_EQ(r.Header("X-A"), "1");
  EXPECT_TRUE(r.HasHeader("content-length"));
  // The text keeps its leading zeros while body_length holds the number, 7.
  EXPECT_EQ(r.content_length, "007");
  EXPECT_EQ(r.body_length, 7u);
  EXPECT_EQ(r.proto, "HTTP/1.1");
}

TEST(ParseRequestHead, FieldsAreFoundAgainInTheHead) {
  // Must outlive the lookups below, as some of them go back to the bytes of the head.
  ExactCopy buf(
      "GET / HTTP/1.1\nHost: h\r\nEmpty:\nX-Dup: first\r\nx-dup: second\nUser-Agent:\tua \n"
      "Range:\r\nIF-MATCH: a\r\nIf-Match: b\r\n\n");
  Request r;
  ASSERT_EQ(ParseRequestHead(buf.view(), r).status, ParseStatus::Complete);
  // Covers the field lines only, with their line ends as sent. The request line and the closing
  // blank line are left out.
  EXPECT_EQ(r.fields(),
            "Host: h\r\nEmpty:\nX-Dup: first\r\nx-dup: second\nUser-Agent:\tua \n"
            "Range:\r\nIF-MATCH: a\r\nIf-Match: b\r\n");
  struct Case {
    std::string_view name, value;
    // Header gives an empty value both for a field without content and for an absent one, so only
    // HasHeader tells Empty from Missing.
    bool present;
  };
  // X-Du checks that a name must match in full and not just as the start of X-Dup.
  const Case cases[] = {
      {"host", "h", true},
      {"EMPTY", "", true},
      {"x-dup", "first", true},
      {"User-Agent", "ua", true},
      {"Missing", "", false},
      {"X-Du", "", false},
      // Fields that vellum reads are found while parsing; the rest in the head again.
      {"range", "", true},
      {"If-Match", "a", true},
      {"X-Real-Ip", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(r.Header(c.name), c.value) << c.name;
    EXPECT_EQ(r.HasHeader(c.name), c.present) << c.name;
  }
}

// One Request may serve several heads in turn, and nothing from an earlier head may show up in a
// later one.
TEST(ParseRequestHead, ReusedRequestForgetsEarlierFields) {
  Request r;
  ExactCopy first("GET / HTTP/1.1\r\nHost: h\r\nUser-Agent: ua\r\nRange: bytes=0-1\r\n\r\n");
  ASSERT_EQ(ParseRequestHead(first.view(), r).status, ParseStatus::Complete);
  EXPECT_EQ(r.Header("User-Agent"), "ua");
  ExactCopy second("GET / HTTP/1.1\r\nHost: h\r\nX-Request-Id: 7\r\n\r\n");
  // No Clear comes before this call: the parse itself has to drop what the first head left behind.
  ASSERT_EQ(ParseRequestHead(second.view(), r).status, ParseStatus::Complete);
  EXPECT_FALSE(r.HasHeader("User-Agent"));
  EXPECT_FALSE(r.HasHeader("Range"));
  EXPECT_EQ(r.Header("X-Request-Id"), "7");
  // Clear must forget the fields even though the bytes they came from are still there.
  r.Clear();
  EXPECT_FALSE(r.HasHeader("X-Request-Id"));
}

TEST(ParseRequestHead, ExpectAndOptions) {
  struct Case {
    std::string_view raw;
    // expect_continue needs both the 100-continue value, in any case, and a body to wait for:
    // without a Content-Length the same field sets neither Expect flag. Another value, such as
    // teapot, sets expect_unsupported but the head still parses. options_asterisk needs the method
    // OPTIONS as well as the target *.
    bool expect_continue, expect_unsupported, options_asterisk;
  };
  const Case cases[] = {
      {"PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\nContent-Length: 1\r\n\r\n", true,
       false, false},
      {"PUT / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\n\r\n", false, false, false},
      {"PUT / HTTP/1.1\r\nHost: h\r\nExpect: teapot\r\n\r\n", false, true, false},
      {"OPTIONS * HTTP/1.1\r\nHost: h\r\n\r\n", false, false, true},
      {"GET * HTTP/1.1\r\nHost: h\r\n\r\n", false, false, false},
  };
  for (const Case& c : cases) {
    ExactCopy buf(c.raw);
    Request r;
    ASSERT_EQ(ParseRequestHead(buf.view(), r).status, ParseStatus::Complete) << c.raw;
    EXPECT_EQ(r.expect_continue, c.expect_continue) << c.raw;
    EXPECT_EQ(r.expect_unsupported, c.expect_unsupported) << c.raw;
    EXPECT_EQ(r.options_asterisk, c.options_asterisk) << c.raw;
  }
}

TEST(ParseRequestHead, InvalidHeads) {
  struct Case {
    std::string_view raw;
    // Decides the reply the client gets, so the rows fix which error wins. A bad host inside the
    // target is kMalformed, while the same fault in the Host field is kMalformedHost.
    HeadError error;
  };
  // Some rows break more than one rule: HTTP/0.9 without a Host reports the version, not the
  // missing Host. A second Host is refused even if equal, unlike an equal Content-Length. A space
  // before the colon makes a bad name, but a line without a colon is kMalformed. A stray CR is
  // kMalformed in the request line and kBadHeaderValue in a value. HTTP/1.0 may omit Host, but a
  // bad one still fails.
  const Case cases[] = {
      {"GET /\r\n\r\n", HeadError::kMalformed},
      {"GET  / HTTP/1.1\r\n\r\n", HeadError::kMalformed},
      {"G@T / HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET / HTTP/1.1 \r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET / HTTP/11\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET / http/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET foo HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET /a\x01 HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET /%zz HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET /%4 HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET http://a b/ HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET / HTTP/2.0\r\nHost: h\r\n\r\n", HeadError::kUnsupportedVersion},
      {"GET / HTTP/0.9\r\n\r\n", HeadError::kUnsupportedVersion},
      {"PRI * HTTP/3.0\r\n\r\n", HeadError::kUnsupportedVersion},
      {"GET / HTTP/1.1\r\n\r\n", HeadError::kMissingHost},
      {"GET / HTTP/1.1\r\nHost: a b\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.0\r\nHost: a/b\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: localhost:abc\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: [::1\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: ::1\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a:5000:5000\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: ::1]\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: [::1]x\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: [[::1]\r\n\r\n", HeadError::kMalformedHost},
      {"GET / HTTP/1.1\r\nHost: a[b]\r\n\r\n", HeadError::kMalformedHost},
      {"GET http:///x HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET http://:5000/x HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET http://u@/x HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET http://h:x/ HTTP/1.1\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: a\r\n\r\n", HeadError::kMalformed},
      {"GET / HTTP/1.1\r\nHost : h\r\n\r\n", HeadError::kBadHeaderName},
      {"GET / HTTP/1.1\r\nHost: h\r\nX\"y: v\r\n\r\n", HeadError::kBadHeaderName},
      {"GET / HTTP/1.1\r\nHost: h\r\n: v\r\n\r\n", HeadError::kBadHeaderName},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x01z\r\n\r\n", HeadError::kBadHeaderValue},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n", HeadError::kBadHeaderValue},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\rb\r\n\r\n", HeadError::kBadHeaderValue},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: abcdefghijklmn\x1fop\r\n\r\n", HeadError::kBadHeaderValue},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: abcdefgh\tij\xe9klmnop\x7fq\r\n\r\n",
       HeadError::kBadHeaderValue},
      {"GET / HTTP/1.1\r\nHost: h\r\nNoColon\r\n\r\n", HeadError::kMalformed},
      {"GET /a HTTP/1.1\r\r\nHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET /a HTTP/1.1\rHost: h\r\n\r\n", HeadError::kMalformed},
      {"GET /a HTTP/1.1\r\nHost: h\r\r\n\r\n", HeadError::kBadHeaderValue},
      {"GET /a HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", HeadError::kBadHeaderValue},
      {"GET /a HTTP/1.1\r\nHost: h\r\n\rX: y\r\n\r\n", HeadError::kBadHeaderName},
      {"GET / HTTP/1.1\r\nHost: h\r\nX: a\r\n folded\r\n\r\n", HeadError::kMalformed},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1x\r\n\r\n", HeadError::kMalformed},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", HeadError::kMalformed},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: -1\r\n\r\n", HeadError::kMalformed},
      {"POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
       HeadError::kMalformed},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
      {"POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
       "Transfer-Encoding: chunked\r\n\r\n",
       HeadError::kUnsupportedTransferEncoding},
  };
  for (const Case& c : cases) {
    ExactCopy buf(c.raw);
    Request r;
    ParseResult result = ParseRequestHead(buf.view(), r);
    EXPECT_EQ(result.status, ParseStatus::Invalid) << c.raw;
    EXPECT_EQ(result.error, c.error) << c.raw;
  }
}

TEST(ParseRequestHead, HeadLimit) {
  // These 28 bytes open a head whose last value can be padded to reach an exact total size.
  const std::string start = "GET / HTTP/1.1\r\nHost: h\r\nX: ";
  // A head that ends exactly at the limit is complete.
  std::string fits = start + std::string(kMaxHeadBytes - start.size() - 4, 'v') + "\r\n\r\n";
  // The 4 taken off the padding leaves room for the two line ends, so the total is 28 +
  // (kMaxHeadBytes - 32) + 4, the limit itself.
  ExactCopy fits_buf(fits);
  Request r;
  EXPECT_EQ(ParseRequestHead(fits_buf.view(), r).status, ParseStatus::Complete);
  // The limit reached without the end of the head: no more bytes can make it fit.
  std::string open = start + std::string(kMaxHeadBytes - start.size(), 'v');
  ExactCopy open_buf(open);
  ParseResult result = ParseRequestHead(open_buf.view(), r);
  EXPECT_EQ(result.status, ParseStatus::Invalid);
  EXPECT_EQ(result.error, HeadError::kTooLarge);
  // The same bytes with one fewer are still only incomplete, which places the refusal exactly at
  // kMaxHeadBytes.
  EXPECT_EQ(ParseRequestHead(open_buf.view(kMaxHeadBytes - 1), r).status, ParseStatus::NeedMore);
}

TEST(FindHeadEnd, FindsTheBlankLine) {
  struct Case {
    std::string_view bytes;
    // Where the search begins, so bytes already looked at need not be scanned again. The result
    // still counts from the start of the buffer: beginning at 20 gives 27 just as beginning at 0
    // does.
    std::size_t from;
    std::size_t want;
  };
  // The two line ends may each be LF or CRLF, also mixed. A trailing CR without its LF does not
  // end the head.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nrest", 0, 27},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r\nrest", 20, 27},
      {"GET / HTTP/1.0\n\nrest", 0, 16},
      {"GET / HTTP/1.0\n\r\nrest", 0, 17},
      {"GET / HTTP/1.1\r\nHost: h\r\n\r", 0, std::string_view::npos},
      {"GET / HTTP/1.1\r\n", 0, std::string_view::npos},
  };
  for (const Case& c : cases) {
    ExactCopy buf(c.bytes);
    EXPECT_EQ(FindHeadEnd(buf.view(), c.from), c.want) << c.bytes;
  }
}

// The replies carry no Content-Length. Connection: close tells the client that the body runs until
// the connection ends, so whoever sends one must close afterwards.
TEST(RawReply, BytesOnTheWire) {
  EXPECT_EQ(RawReply(HeadError::kTooLarge),
            "HTTP/1.1 431 Request Header Fields Too Large\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "431 Request Header Fields Too Large");
  // The one reply whose body is not its status code and reason again: the explanation stands in
  // the body alone.
  EXPECT_EQ(RawReply(HeadError::kUnsupportedTransferEncoding),
            "HTTP/1.1 501 Not Implemented\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "Unsupported transfer encoding");
  // Here the detail is part of the reason in the status line, and the body repeats it in full.
  EXPECT_EQ(RawReply(HeadError::kUnsupportedVersion),
            "HTTP/1.1 505 HTTP Version Not Supported: unsupported protocol version\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "505 HTTP Version Not Supported: unsupported protocol version");
  // The errors about Host and about header names and values share status 400 and differ only in
  // the text after the colon.
  EXPECT_EQ(RawReply(HeadError::kMissingHost),
            "HTTP/1.1 400 Bad Request: missing required Host header\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request: missing required Host header");
  EXPECT_EQ(RawReply(HeadError::kMalformedHost),
            "HTTP/1.1 400 Bad Request: malformed Host header\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request: malformed Host header");
  EXPECT_EQ(RawReply(HeadError::kBadHeaderName),
            "HTTP/1.1 400 Bad Request: invalid header name\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request: invalid header name");
  EXPECT_EQ(RawReply(HeadError::kBadHeaderValue),
            "HTTP/1.1 400 Bad Request: invalid header value\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request: invalid header value");
  // No detail follows the reason, since this error covers many causes, from a bad request line to
  // conflicting lengths.
  EXPECT_EQ(RawReply(HeadError::kMalformed),
            "HTTP/1.1 400 Bad Request\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request");
}

}  // namespace
}  // namespace vellum::http
