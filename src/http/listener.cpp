/*
 * Turns a network name and a "host:port" text into a listening TCP socket. OpenListener splits and
 * checks the text, chooses the socket address, and leaves the system calls to BindAndListen. A
 * failed call travels back as a Failure, from which OpenListener builds the error text. The result
 * is written to `out` only on success, and the caller then owns the descriptor.
 */
#include "http/listener.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "http/socket_address.hpp"
#include "text/system_error.hpp"

namespace vellum::http {
namespace {

struct Failure {
  const char* call = nullptr;  // the system call, for the error text
  int err = 0;
};

// Creates, configures, binds and listens; returns the descriptor or -1 with `failure` set.
int BindAndListen(const sockaddr* address, socklen_t len, bool dual_stack, Failure& failure) {
  // Close-on-exec keeps the socket from leaking into programs this process starts.
  int fd = ::socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    failure = {"socket", errno};
    return -1;
  }
  int on = 1;
  int off = 0;
  // Both options must be set before bind. The first allows a restart while old connections are
  // still in TIME_WAIT; the second lets an IPv6 socket take IPv4 connections too.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (dual_stack && ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0)) {
    // errno is saved before close, which may overwrite it; the later failure paths keep this
    // order.
    failure = {"setsockopt", errno};
    ::close(fd);
    return -1;
  }
  // Accepted connections copy these from the listener: no delay for small replies, and
  // keep-alive probes after three idle minutes, every three minutes.
  int period = 180;
  if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
    failure = {"setsockopt", errno};
    ::close(fd);
    return -1;
  }
  // Only internet sockets have TCP options. These are tuning only: if one is refused, listening
  // goes on with the system's default.
  if (address->sa_family == AF_INET || address->sa_family == AF_INET6) {
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &period, sizeof period);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &period, sizeof period);
  }
  if (::bind(fd, address, len) != 0) {
    failure = {"bind", errno};
    ::close(fd);
    return -1;
  }
  if (::listen(fd, SOMAXCONN) != 0) {
    failure = {"listen", errno};
    ::close(fd);
    return -1;
  }
  return fd;
}

bool ParsePort(std::string_view text, unsigned& port) {
  // Five digits at most keep n below 100000, so it cannot overflow before the range test. Port 0
  // passes and makes bind pick a free port.
  if (text.empty() || text.size() > 5) return false;
  unsigned n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > 65535) return false;
  port = n;
  return true;
}

}  // namespace

Error OpenListener(std::string_view network, std::string_view address, Listener& out) {
  const std::string prefix = "listen " + std::string(network) + " " + std::string(address) + ": ";
  auto fail = [&](const std::string& text) { return Error::Message(prefix + text); };
  if (network != "tcp" && network != "tcp4" && network != "tcp6") {
    return Error::Message("listen " + std::string(network) + ": unknown network " +
                          std::string(network));
  }
  // The last colon separates the port because an IPv6 host has colons of its own: "[::1]:5000"
  // gives "[::1]" and "5000".
  std::size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) return fail("missing port in address");
  std::string host(address.substr(0, colon));
  unsigned port = 0;
  if (!ParsePort(address.substr(colon + 1), port)) return fail("invalid port");
  // getaddrinfo expects an IPv6 address without brackets. A bare "[]" becomes empty and is treated
  // like a missing host.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }

  Failure failure;
  int fd = -1;
  if (host.empty()) {
    if (network != "tcp4") {
      sockaddr_in6 any6{};
      any6.sin6_family = AF_INET6;
      any6.sin6_addr = in6addr_any;
      any6.sin6_port = htons(static_cast<std::uint16_t>(port));
      fd = BindAndListen(reinterpret_cast<const sockaddr*>(&any6), sizeof any6, network == "tcp",
                         failure);
    }
    // Without IPv6 on the host, one IPv4 socket serves every local address.
    const bool no_ipv6 = failure.err == EAFNOSUPPORT || failure.err == EADDRNOTAVAIL ||
                         failure.err == EPROTONOSUPPORT;
    // Other IPv6 failures, such as a port in use, are reported rather than hidden behind an IPv4
    // socket. For "tcp4" the IPv6 attempt was skipped, so `fd` is still -1.
    if (fd < 0 && network != "tcp6" && (network == "tcp4" || no_ipv6)) {
      sockaddr_in any4{};
      any4.sin_family = AF_INET;
      any4.sin_addr.s_addr = htonl(INADDR_ANY);
      any4.sin_port = htons(static_cast<std::uint16_t>(port));
      // Cleared so that an error describes this attempt and not the IPv6 one.
      failure = {};
      fd = BindAndListen(reinterpret_cast<const sockaddr*>(&any4), sizeof any4, false, failure);
    }
  } else {
    addrinfo hints{};
    hints.ai_family = network == "tcp4" ? AF_INET : network == "tcp6" ? AF_INET6 : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0 || found == nullptr) {
      return fail("lookup " + host + ": no such host");
    }
    // Binds the first address found. `ai_addr` points into the list, so the list is freed only
    // afterwards.
    fd = BindAndListen(found->ai_addr, found->ai_addrlen, false, failure);
    ::freeaddrinfo(found);
  }
  if (fd < 0) return fail(std::string(failure.call) + ": " + text::SystemErrorText(failure.err));
  out.fd = fd;
  // Read from the socket, not from `address`, so that a port chosen by the system appears with its
  // real number.
  out.local_address = LocalAddressText(fd);
  return {};
}

}  // namespace vellum::http
