#pragma once

#include <sys/socket.h>

#include <string>

namespace vellum::http {

/// The text of a socket address: dotted decimal for IPv4 and IPv4-mapped IPv6 addresses,
/// the compressed hexadecimal form in brackets for other IPv6 addresses, then ":" and the
/// port. Empty for other families.
std::string SocketAddressText(const sockaddr* address);

/// The local or peer address of a connected or bound socket, as SocketAddressText.
std::string LocalAddressText(int fd);
std::string PeerAddressText(int fd);

}  // namespace vellum::http
