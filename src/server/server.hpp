#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <asio/awaitable.hpp>

#include "applog/app_log.hpp"
#include "applog/colorizer.hpp"
#include "applog/server_error_log.hpp"
#include "http/http_server.hpp"
#include "http/request.hpp"
#include "http/response_writer.hpp"
#include "server/page_renderer.hpp"
#include "server/request_context.hpp"
#include "server/route_table.hpp"
#include "text/error.hpp"

namespace vellum::server {

/// The one application object: the file view, the routes and layers, the page renderer, the
/// logs and the HTTP server. Routes, layers and the renderer are installed on the main thread
/// before `Start`; after that everything here is read-only but the log level.
class Server {
 public:
  /// Records the working directory as the file view; prints nothing.
  Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  ~Server();

  void SetPageRenderer(std::unique_ptr<PageRenderer> renderer);
  PageRenderer* page_renderer() const { return renderer_.get(); }

  /// Appends a layer; the first added runs outermost, around every handler (the fixed 404,
  /// 405 and OPTIONS handlers too).
  void AddLayer(RequestLayer layer);
  /// Routes `method` requests for `pattern` ("/" for that path alone, "<prefix>*" for every
  /// path that begins with the prefix) to `handler`.
  void AddRoute(std::string_view method, std::string_view pattern, RouteHandler handler);

  /// The directory that the file view is rooted at (the working directory at construction).
  const std::string& FileView() const { return file_view_; }

  applog::AppLog& app_log() { return app_log_; }
  applog::ServerErrorLog& server_error_log() { return server_error_log_; }
  const applog::Colorizer& console() const { return console_; }
  const RouteTable& routes() const { return routes_; }

  /// Prints the banner, listens on `address` (such as ":5000"), prints the listening line and
  /// serves until serving fails. Returns only with the error that stopped it.
  Error Start(std::string_view address);
  /// The listener's local address ("[::]:5000"); empty until it listens.
  std::string ListenAddress() const;
  /// Stops serving: a running `Start` returns.
  void Close();

  /// Handles one parsed request: routes it, runs the chosen handler in the layers, and
  /// answers a returned error.
  asio::awaitable<void> Dispatch(const http::Request& request, http::ResponseWriter& writer);

 private:
  Error Configure(std::string_view address);
  std::unique_ptr<RequestContext> AcquireContext();
  void ReleaseContext(std::unique_ptr<RequestContext> context);

  std::string file_view_;
  http::HttpServer http_;
  applog::AppLog app_log_;
  applog::Colorizer console_;
  applog::ServerErrorLog server_error_log_;
  std::string network_;
  RouteTable routes_;
  std::vector<RequestLayer> layers_;
  std::unique_ptr<PageRenderer> renderer_;
  std::size_t param_slots_ = 1;

  mutable std::shared_mutex start_mutex_;
  bool listening_ = false;
  std::string listen_address_;
  // Tells the recycled contexts of one server from those of another in the same process.
  const std::uint64_t id_;
};

/// The nine-line start-up banner, coloured by `colorizer`.
std::string Banner(const applog::Colorizer& colorizer);

}  // namespace vellum::server
