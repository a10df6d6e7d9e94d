#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "server/request_context.hpp"
#include "text/error.hpp"

namespace vellum::server {

/// Replies 404: writes nothing and returns the shared "Not Found" error.
asio::awaitable<Error> UnroutedHandler(RequestContext& context);
/// Replies 405: sets "Allow" from the store's "allow" value, if any, and returns the shared
/// "Method Not Allowed" error.
asio::awaitable<Error> WrongMethodHandler(RequestContext& context);
/// Replies 204 with the header "Allow: <allow>" and no body.
asio::awaitable<Error> OptionsReplyHandler(RequestContext& context, std::string_view allow);

/// The key under which routing leaves the Allow value for `WrongMethodHandler`.
inline constexpr std::string_view kAllowStoreKey = "allow";

/// The Allow value for a pattern served for `methods`: "OPTIONS", then each known method that
/// is served, in a fixed order.
std::string AllowValue(const std::vector<std::string>& methods);

/// The routes of a server: patterns "/" style (that path alone) and "<prefix>*" (every path
/// that begins with the prefix, the rest captured as "*"), each with handlers per method.
/// Filled at start-up, read-only while serving.
class RouteTable {
 public:
  enum class Kind { kRoute, kUnrouted, kWrongMethod, kOptions };

  /// What routing settled on. Views point into the table or the routed path.
  struct Match {
    Kind kind = Kind::kUnrouted;
    const RouteHandler* handler = nullptr;  // before layers
    const RouteHandler* chain = nullptr;    // wrapped in the layers
    std::string_view pattern;
    bool captured = false;
    std::string_view wildcard;  // the rest of the path, when captured
    std::string_view allow;     // for kWrongMethod and kOptions
  };

  RouteTable();
  RouteTable(const RouteTable&) = delete;
  RouteTable& operator=(const RouteTable&) = delete;

  /// Adds or replaces the handler of `method` at `pattern`.
  void Add(std::string_view method, std::string_view pattern, RouteHandler handler);

  /// Wraps every handler in `layers` (the first outermost), once, so that requests only
  /// pick a ready chain.
  void Compose(const std::vector<RequestLayer>& layers);

  /// Routes `method` and `path` (compared byte by byte, as received).
  Match Route(std::string_view method, std::string_view path) const;

  /// The largest number of parameters any route captures.
  std::size_t max_params() const;

 private:
  struct MethodHandler {
    std::string method;
    RouteHandler handler;
    RouteHandler chain;
  };
  struct Entry {
    std::string pattern;
    std::string prefix;  // for a wildcard pattern
    bool wildcard = false;
    std::vector<MethodHandler> methods;
    std::string allow;
    RouteHandler options;
    RouteHandler options_chain;
  };

  const Entry* Find(std::string_view path, std::string_view& rest) const;

  std::vector<Entry> entries_;
  RouteHandler unrouted_;
  RouteHandler unrouted_chain_;
  RouteHandler wrong_method_;
  RouteHandler wrong_method_chain_;
};

}  // namespace vellum::server
