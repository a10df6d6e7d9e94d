#include "http/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>

namespace vellum::http {

std::string SocketAddressText(const sockaddr* address) {
  char text[INET6_ADDRSTRLEN] = {};
  unsigned port = 0;
  std::string out;
  if (address->sa_family == AF_INET) {
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    port = ntohs(v4->sin_port);
    out = text;
  } else if (address->sa_family == AF_INET6) {
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
    port = ntohs(v6->sin6_port);
    if (IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr)) {
      inet_ntop(AF_INET, &v6->sin6_addr.s6_addr[12], text, sizeof text);
      out = text;
    } else {
      inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
      out = "[" + std::string(text) + "]";
    }
  } else {
    return {};
  }
  out += ':';
  out += std::to_string(port);
  return out;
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
