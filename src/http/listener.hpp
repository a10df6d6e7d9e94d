#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

namespace vellum::http {

/// A bound, listening TCP socket.
struct Listener {
  int fd = -1;
  std::string local_address;  // "[::]:5000"
};

/// Opens a listening socket for `network` ("tcp", "tcp4" or "tcp6") on `address`
/// ("host:port"; an empty host means every local address, through one dual-stack IPv6
/// socket where the host has IPv6, else IPv4 0.0.0.0). SO_REUSEADDR is switched on before
/// binding. Errors read like "listen tcp :5000: bind: address already in use".
Error OpenListener(std::string_view network, std::string_view address, Listener& out);

}  // namespace vellum::http
