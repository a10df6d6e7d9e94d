#pragma once

#include <string_view>

#include "http/request.hpp"

namespace vellum::accesslog {

/// The client's address as the access log reports it, from the first "X-Forwarded-For"
/// field, else the first "X-Real-Ip" field, else the peer's host. Forwarding fields are
/// believed from any peer: the result is only reported, never used to grant anything.
/// The result views into `request`.
std::string_view ClientAddress(const http::Request& request);

/// The same rule over the three inputs: the fields' values (empty when absent) and the peer
/// address as "host:port" or "[host]:port".
std::string_view ClientAddress(std::string_view forwarded_for, std::string_view real_ip,
                               std::string_view peer);

}  // namespace vellum::accesslog
