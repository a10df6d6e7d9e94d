/*
 * Builds IPv4 and IPv6 socket addresses from text and checks how SocketAddressText prints them
 * with their port.
 */
#include "http/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

TEST(SocketAddressText, Families) {
  struct Case {
    const char* ip;
    int port;
    const char* want;
  };
  // IPv6 is shortened and put in brackets, which keep the port apart from the address colons. An
  // IPv4 address mapped into IPv6 prints as plain IPv4.
  const Case cases[] = {
      {"127.0.0.1", 5000, "127.0.0.1:5000"},
      {"::", 5000, "[::]:5000"},
      {"::ffff:10.1.2.3", 80, "10.1.2.3:80"},
      {"2001:db8:0:0:0:0:0:1", 443, "[2001:db8::1]:443"},
      {"0.0.0.0", 0, "0.0.0.0:0"},
      {"255.255.255.255", 65535, "255.255.255.255:65535"},
      {"::ffff:192.0.2.10", 9, "192.0.2.10:9"},
  };
  for (const Case& c : cases) {
    sockaddr_storage s{};
    // A result of 1 means that the text is IPv4; any other text is tried as IPv6 below.
    if (inet_pton(AF_INET, c.ip, &reinterpret_cast<sockaddr_in*>(&s)->sin_addr) == 1) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&s);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(static_cast<uint16_t>(c.port));
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&s);
      ASSERT_EQ(inet_pton(AF_INET6, c.ip, &v6->sin6_addr), 1) << c.ip;
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(static_cast<uint16_t>(c.port));
    }
    EXPECT_EQ(SocketAddressText(reinterpret_cast<sockaddr*>(&s)), c.want);
  }
}

}  // namespace
}  // namespace vellum::http
