#include "accesslog/client_address.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "support/exact_copy.hpp"
#include "text/fast_paths.hpp"

namespace vellum::accesslog {
namespace {

TEST(ClientAddress, Table) {
  struct Case {
    std::string_view forwarded_for, real_ip, peer;
    std::string_view want;
  };
  const Case kCases[] = {
      {"", "", "192.0.2.7:51234", "192.0.2.7"},
      {"", "", "[2001:db8::7]:51234", "2001:db8::7"},
      {"", "", "[::1]:1", "::1"},
      {"", "", "no-port", ""},
      {"", "", "2001:db8::7", ""},
      {"", "", "", ""},
      // A peer is looked at as its first and last 8 or 16 bytes, which may overlap.
      {"", "", "1.2.3:45", "1.2.3"},
      {"", "", "1234567:9", "1234567"},
      {"", "", "12345678:", "12345678"},
      {"", "", "10.0.0.1:80:1", ""},
      {"", "", "1:2345678901234:", ""},
      {"", "", "192.0.2.70:5123]", ""},
      {"", "", "192.0.2.70[:5123", ""},
      {"", "", "192.168.100.200:54321", "192.168.100.200"},
      {"", "", "1234567890123456:", "1234567890123456"},
      {"", "", "123456789012345:7", "123456789012345"},
      {"", "", "1234567890:234567890123456789012", "1234567890"},
      {"", "", "1234567890:2345678901234567890123", "1234567890"},
      {"", "", "1234567890:23456789012345678901:", ""},
      {"", "", "1234567890:2345678901234567890]", ""},
      {"203.0.113.5, 10.0.0.1", "", "192.0.2.7:1", "203.0.113.5"},
      {"[2001:db8::1], 10.0.0.1", "", "192.0.2.7:1", "2001:db8::1"},
      {"  203.0.113.5\t, 10.0.0.1", "", "192.0.2.7:1", "203.0.113.5"},
      {"[2001:db8::1]", "", "192.0.2.7:1", "[2001:db8::1]"},  // no comma: whole value
      {" 203.0.113.5 ", "", "192.0.2.7:1", " 203.0.113.5 "},
      {",203.0.113.5", "", "192.0.2.7:1", ",203.0.113.5"},  // leading comma: whole value
      {" ,x", "", "192.0.2.7:1", ""},
      {"203.0.113.5", "198.51.100.1", "192.0.2.7:1", "203.0.113.5"},
      {"", "[2001:db8::1]", "192.0.2.7:1", "2001:db8::1"},
      {"", "198.51.100.1", "192.0.2.7:1", "198.51.100.1"},
      {"", "[", "192.0.2.7:1", ""},
  };
  // With the vector scan of the peer and without it.
  for (const bool fast : {true, false}) {
    text::SetFastPaths(fast);
    for (const auto& c : kCases) {
      EXPECT_EQ(ClientAddress(c.forwarded_for, c.real_ip, c.peer), c.want)
          << "XFF=" << c.forwarded_for << " XRI=" << c.real_ip << " peer=" << c.peer
          << " fast=" << fast;
    }
  }
  text::SetFastPaths(true);
}

// The peer's host found by the vector scan and byte by byte: at every length the scan takes
// (and one beyond each end), with a colon or a bracket at every place and a colon at every
// other place, in an exactly sized copy.
TEST(ClientAddress, VectorScanAgreesWithTheByteScan) {
  for (std::size_t length = 0; length <= 34; ++length) {
    for (std::size_t i = 0; i <= length; ++i) {
      for (std::size_t j = 0; j <= length; ++j) {
        for (const char first : {':', '[', ']'}) {
          std::string peer(length, '7');
          if (i < length) peer[i] = first;
          if (j < length) peer[j] = ':';
          const ExactCopy copy(peer);
          const std::string_view fast = ClientAddress("", "", copy.view());
          text::SetFastPaths(false);
          const std::string_view general = ClientAddress("", "", copy.view());
          text::SetFastPaths(true);
          ASSERT_EQ(fast.data(), general.data()) << peer;
          ASSERT_EQ(fast, general) << peer;
        }
      }
    }
  }
}

TEST(ClientAddress, ReadsTheFirstFieldsOfTheRequest) {
  http::Request request;
  request.remote_addr = "192.0.2.7:40000";
  std::string_view fields =
      "x-real-ip: [2001:db8::1]\r\n"
      "X-Forwarded-For:\r\n"
      "X-FORWARDED-FOR: 203.0.113.5, 10.0.0.1\r\n";
  request.SetFields(fields);
  // The first X-Forwarded-For field is empty, so the X-Real-Ip field decides.
  EXPECT_EQ(ClientAddress(request), "2001:db8::1");
  fields.remove_prefix(fields.find('\n') + 1);
  // With the X-Real-Ip line gone the peer is next; the later, filled X-Forwarded-For field is
  // still not consulted.
  request.SetFields(fields);
  EXPECT_EQ(ClientAddress(request), "192.0.2.7");
}

}  // namespace
}  // namespace vellum::accesslog
