/*
 * Checks how an access log line is built from a set of values and a format string. Each test fills
 * an AccessLineValues, hands a format to LineFormat::Parse and lets Append write to a string that
 * is compared with literal text. The default format is checked as a whole line and member by
 * member; the same values then go through a lengthened format, and both must give the same bytes.
 * The last test covers the parsing of placeholders.
 */
#include "accesslog/line_format.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

namespace vellum::accesslog {
namespace {

using std::chrono::system_clock;

// Fixes the zone to UTC, since the expected lines end their time in Z; tzset() makes the C library
// take up the changed TZ.
class LineFormatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
  // 2025-03-07T08:04:05.12Z
  const system_clock::time_point kTime =
      system_clock::time_point(std::chrono::seconds(1741334645)) + std::chrono::milliseconds(120);
};

// id, error and bytes_in stay unset to show their defaults: the first two come out as empty
// strings, bytes_in as the number 0.
TEST_F(LineFormatTest, DefaultLineHasTheThirteenMembersInOrder) {
  AccessLineValues v;
  v.time = kTime;
  v.remote_ip = "192.0.2.7";
  v.host = "localhost:5000";
  v.method = "GET";
  v.uri = "/";
  v.user_agent = "curl/8.0";
  v.status = 200;
  v.latency_ns = 1'234'567;
  v.bytes_out = 31;
  std::string line;
  LineFormat::Parse(kDefaultLineFormat).Append(line, v);
  EXPECT_EQ(line, R"({"time":"2025-03-07T08:04:05.12Z","id":"","remote_ip":"192.0.2.7",)"
                  R"("host":"localhost:5000","method":"GET","uri":"/","user_agent":"curl/8.0",)"
                  R"("status":200,"error":"","latency":1234567,"latency_human":"1.234567ms",)"
                  R"("bytes_in":0,"bytes_out":31})"
                  "\n");
}

TEST_F(LineFormatTest, ValuesAreEscapedOrWrittenAsDigits) {
  const LineFormat format = LineFormat::Parse(kDefaultLineFormat);
  struct Case {
    std::string_view note;
    AccessLineValues values;
    std::string_view want;  // a part of the line
  };
  // Starts from fresh values with just the time set, so no field carries over from one case to the
  // next.
  const auto with = [&](auto set) {
    AccessLineValues v;
    v.time = kTime;
    set(v);
    return v;
  };
  // bytes_in is given as text yet comes out without quotes, and a number above the largest 64-bit
  // value keeps all its digits. Statuses 99 and 1000 lie just outside the three-digit range, whose
  // ends 100 and 999 are tested too.
  const Case kCases[] = {
      {"quote and backslash in the user agent",
       with([](auto& v) { v.user_agent = R"(a "quoted" \ agent)"; }),
       R"("user_agent":"a \"quoted\" \\ agent",)"},
      {"& < > in the target", with([](auto& v) { v.uri = "/q?a=1&b=<x>"; }),
       R"("uri":"/q?a=1\u0026b=\u003cx\u003e",)"},
      {"error text", with([](auto& v) {
         v.status = 404;
         v.error = "code=404, message=Not Found";
         v.bytes_out = 24;
       }),
       R"("status":404,"error":"code=404, message=Not Found",)"},
      {"bytes_in", with([](auto& v) { v.bytes_in = "7"; }), R"("bytes_in":7,)"},
      {"bytes_in beyond 64 bits", with([](auto& v) { v.bytes_in = "99999999999999999999"; }),
       R"("bytes_in":99999999999999999999,)"},
      {"status of two digits", with([](auto& v) { v.status = 99; }), R"("status":99,)"},
      {"status of four digits", with([](auto& v) { v.status = 1000; }), R"("status":1000,)"},
      {"status 100", with([](auto& v) { v.status = 100; }), R"("status":100,)"},
      {"status 999", with([](auto& v) { v.status = 999; }), R"("status":999,)"},
      {"bytes_out", with([](auto& v) { v.bytes_out = 24; }), R"("bytes_out":24})"},
      {"850ns", with([](auto& v) { v.latency_ns = 850; }),
       R"("latency":850,"latency_human":"850ns",)"},
      {"1.5µs", with([](auto& v) { v.latency_ns = 1500; }),
       "\"latency\":1500,\"latency_human\":\"1.5\u00b5s\","},
      {"1.5s", with([](auto& v) { v.latency_ns = 1'500'000'000; }),
       R"("latency":1500000000,"latency_human":"1.5s",)"},
      {"90s", with([](auto& v) { v.latency_ns = 90'000'000'000; }),
       R"("latency":90000000000,"latency_human":"1m30s",)"},
      {"request id", with([](auto& v) { v.id = "abc-1"; }), R"("id":"abc-1",)"},
      {"control bytes and invalid UTF-8", with([](auto& v) { v.user_agent = "\x1b[31m\xff\n"; }),
       R"("user_agent":"\u001b[31m\ufffd\n",)"},
      {"IPv6 peer", with([](auto& v) { v.remote_ip = "2001:db8::1"; }),
       R"("remote_ip":"2001:db8::1",)"},
  };
  // Another format runs the general writer, which must agree with the default's own.
  const LineFormat longer = LineFormat::Parse(std::string(kDefaultLineFormat) + "${status}");
  for (const auto& c : kCases) {
    std::string line;
    format.Append(line, c.values);
    EXPECT_NE(line.find(c.want), std::string::npos) << c.note << "\n" << line;
    // The first newline must also be the last byte, so a newline within a value, as in the control
    // bytes case, has to come out escaped.
    EXPECT_EQ(line.find('\n'), line.size() - 1) << c.note;
    std::string general;
    longer.Append(general, c.values);
    // The default format ends in a newline, so the added ${status} lands after it: the error text
    // case gives the same line followed by 404.
    EXPECT_EQ(general, line + std::to_string(c.values.status)) << c.note;
  }
}

TEST_F(LineFormatTest, ParsesPlaceholdersOnce) {
  AccessLineValues v;
  v.time = kTime;
  v.method = "GET";
  v.status = 204;
  struct Case {
    std::string_view format;
    std::string_view want;
  };
  // Unknown and empty names give nothing, while a placeholder without its closing brace stays as
  // text. In "$${method}}" the first $ has no brace after it and is kept, ${method} becomes GET
  // and the spare } is copied.
  const Case kCases[] = {
      {"", ""},
      {"plain", "plain"},
      {"${method} ${status}", "GET 204"},
      {"[${time_rfc3339_nano}]", "[2025-03-07T08:04:05.12Z]"},
      {"a${nope}b", "ab"},
      {"${}", ""},
      {"$${method}}", "$GET}"},
      {"${method", "${method"},
      {"x${", "x${"},
  };
  for (const auto& c : kCases) {
    std::string line;
    LineFormat::Parse(c.format).Append(line, v);
    EXPECT_EQ(line, c.want) << c.format;
  }
}

}  // namespace
}  // namespace vellum::accesslog
