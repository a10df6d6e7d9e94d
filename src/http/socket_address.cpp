#include "http/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace vellum::http {
namespace {

// Every new connection formats its peer, nearly always an IPv4 address: by hand, since the
// library's form goes through a formatted print.
std::string DottedText(const unsigned char* bytes, unsigned port) {
  // The longest text is 21 characters; the byte the literal's terminator adds stays spare, since
  // the result is built from a pointer range.
  char text[sizeof "255.255.255.255:65535"];
  char* at = text;
  char* const end = text + sizeof text;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) *at++ = '.';
    at = std::to_chars(at, end, bytes[i]).ptr;
  }
  *at++ = ':';
  at = std::to_chars(at, end, port).ptr;
  return std::string(text, at);
}

}  // namespace

std::string SocketAddressText(const sockaddr* address) {
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    return DottedText(reinterpret_cast<const unsigned char*>(&v4->sin_addr), ntohs(v4->sin_port));
  }
  if (address->sa_family != AF_INET6) return {};
  const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
  const unsigned port = ntohs(v6->sin6_port);
  if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) return DottedText(&v6->sin6_addr.s6_addr[12], port);
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(port);
}

namespace {

template <class Call>
std::string AddressOf(int fd, Call call) {
  sockaddr_storage storage{};
  socklen_t len = sizeof storage;
  if (call(fd, reinterpret_cast<sockaddr*>(&storage), &len) != 0) return {};
  return SocketAddressText(reinterpret_cast<const sockaddr*>(&storage));
}

}  // namespace

std::string LocalAddressText(int fd) { return AddressOf(fd, ::getsockname); }

std::string PeerAddressText(int fd) { return AddressOf(fd, ::getpeername); }

}  // namespace vellum::http
