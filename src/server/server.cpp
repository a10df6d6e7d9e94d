/*
 * Ties the HTTP layer to the routes: it sets up logging and listening, then answers each request
 * on a recycled context. Start runs Configure under a lock and then serves, while the HTTP layer
 * calls Dispatch for each request. Dispatch takes a context from the current thread's pool, resets
 * it, routes, awaits the chosen chain, turns a returned error into a reply and gives the context
 * back. Routes and layers have to be in place before serving, since Dispatch reads them without a
 * lock.
 */
#include "server/server.hpp"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "applog/stdout_writer.hpp"
#include "server/error_responder.hpp"
#include "server/status_error.hpp"
#include "server/working_directory.hpp"

namespace vellum::server {
namespace {

constexpr std::string_view kPrefixWord = "vellum";

// Contexts are recycled per worker thread: a context never crosses threads while it is idle,
// so taking and returning one needs no lock.
struct ContextPool {
  // Server ids start at 1, so 0 means that no server has used this pool yet.
  std::uint64_t owner = 0;
  std::vector<std::unique_ptr<RequestContext>> idle;
};
thread_local ContextPool context_pool;
// More idle contexts than this on one thread only follow a burst; let the rest go.
constexpr std::size_t kMaxIdleContexts = 4096;

std::atomic<std::uint64_t> next_server_id{1};

// Returns this thread's pool, emptied first if it last served another server, because idle
// contexts keep a pointer to the server that made them. Comparing ids rather than addresses also
// tells apart a new server built where a destroyed one stood.
ContextPool& PoolFor(std::uint64_t server_id) {
  if (context_pool.owner != server_id) {
    context_pool.idle.clear();
    context_pool.owner = server_id;
  }
  return context_pool;
}

}  // namespace

std::string Banner(const applog::Colorizer& colorizer) {
  static constexpr std::string_view kLettering[] = {
      R"( __   __  _____   _       _       _   _   __  __)",
      R"( \ \ / / | ____| | |     | |     | | | | |  \/  |)",
      R"(  \ V /  |  _|_  | |___  | |___  | |_| | | |\/| |)",
      R"(   \_/   |_____| |_____| |_____|  \___/  |_|  |_|)",
  };
  static constexpr std::string_view kScroll[] = {
      R"(  _________________________________________________)",
      R"( (_________________________________________________))",
  };
  std::string banner = "\n";
  for (std::string_view line : kLettering) {
    banner += line;
    banner += '\n';
  }
  // Drops the last line feed so that the version lands on the same line as the end of the
  // lettering.
  banner.pop_back();
  banner += " " + colorizer.Color("v" VELLUM_VERSION, applog::kRed) + "\n";
  banner += "a small website server\n";
  banner += colorizer.Color("https://vellum.example", applog::kBlue) + "\n";
  for (std::string_view line : kScroll) {
    banner += line;
    banner += '\n';
  }
  return banner;
}

Server::Server()
    : file_view_(WorkingDirectory()),
      app_log_(std::string(kPrefixWord)),
      server_error_log_(std::string(kPrefixWord) + ": ", app_log_.output()),
      network_("tcp"),
      id_(next_server_id.fetch_add(1)) {
  http_.SetDispatch([this](const http::Request& request, http::ResponseWriter& writer) {
    return Dispatch(request, writer);
  });
  console_.SetOutput(STDOUT_FILENO);
  app_log_.SetLevel(applog::kLevelError);
  // The shared errors exist before the first request needs them.
  (void)NotFoundError();
  (void)MethodNotAllowedError();
  (void)InternalServerError();
}

// Serving stops before the routes and layers that requests use go away.
Server::~Server() { http_.Close(); }

// Takes ownership and destroys any earlier renderer; while none is set, RenderPage returns an
// error.
void Server::SetPageRenderer(std::unique_ptr<PageRenderer> renderer) {
  renderer_ = std::move(renderer);
}

void Server::AddLayer(RequestLayer layer) {
  layers_.push_back(std::move(layer));
  // Rebuilds every chain, so a layer also covers the routes added before it.
  routes_.Compose(layers_);
}

void Server::AddRoute(std::string_view method, std::string_view pattern, RouteHandler handler) {
  routes_.Add(method, pattern, std::move(handler));
  // Add leaves the new handler unwrapped; composing again puts the layers around it.
  routes_.Compose(layers_);
  param_slots_ = std::max<std::size_t>(1, routes_.max_params());
}

Error Server::Configure(std::string_view address) {
  console_.SetOutput(app_log_.output());
  http_.SetErrorLog([this](std::string_view message) { server_error_log_.Write(message); });
  http_.SetDispatch([this](const http::Request& request, http::ResponseWriter& writer) {
    return Dispatch(request, writer);
  });

  (void)applog::WriteOutput(console_.output(), Banner(console_));

  // Once listening has succeeded, a later call skips this step and keeps the first address, even
  // if starting the workers failed in between.
  if (!listening_) {
    if (Error err = http_.Listen(network_, address)) return err;
    listening_ = true;
    listen_address_ = http_.LocalAddress();
  }
  if (Error err = http_.StartWorkers()) return err;

  std::string line = "\u21e8 http server started on ";
  line += console_.Color(listen_address_, applog::kGreen);
  line += '\n';
  (void)applog::WriteOutput(console_.output(), line);
  return {};
}

Error Server::Start(std::string_view address) {
  {
    // The lock covers the set-up only; held through Serve, it would block ListenAddress for as
    // long as the server runs.
    std::unique_lock lock(start_mutex_);
    if (Error err = Configure(address)) return err;
  }
  return http_.Serve();
}

std::string Server::ListenAddress() const {
  std::shared_lock lock(start_mutex_);
  return listen_address_;
}

void Server::Close() { http_.Close(); }

std::unique_ptr<RequestContext> Server::AcquireContext() {
  ContextPool& pool = PoolFor(id_);
  if (pool.idle.empty()) return std::make_unique<RequestContext>(*this, param_slots_);
  std::unique_ptr<RequestContext> context = std::move(pool.idle.back());
  pool.idle.pop_back();
  return context;
}

void Server::ReleaseContext(std::unique_ptr<RequestContext> context) {
  ContextPool& pool = PoolFor(id_);
  // Beyond the limit the context is not stored and is freed when the parameter goes away.
  if (pool.idle.size() < kMaxIdleContexts) pool.idle.push_back(std::move(context));
}

asio::awaitable<void> Server::Dispatch(const http::Request& request, http::ResponseWriter& writer) {
  // A handler that throws takes its context with it: the unique_ptr frees it unreused.
  std::unique_ptr<RequestContext> context = AcquireContext();
  // A recycled context still holds the last request's parameters, store and pointers until this
  // call.
  context->Reset(request, writer);

  // The raw path wins when present, so patterns are compared with it and the "*" value is cut from
  // it undecoded.
  const std::string_view path = request.raw_path.empty() ? request.path : request.raw_path;
  const RouteTable::Match match = routes_.Route(request.method, path);
  context->handler = match.handler;
  context->routePattern = match.pattern;
  // The parameter is a view into the request's path, so the request must outlive the handler; the
  // store below copies its text instead.
  if (match.captured) context->SetParam("*", match.wildcard);
  if (match.kind == RouteTable::Kind::kWrongMethod) {
    context->StoreSet(kAllowStoreKey, match.allow);
  }

  // The chain is never null, as unknown paths and wrong methods have chains too; their 404 and 405
  // come back as errors and are answered here.
  if (Error err = co_await (*match.chain)(*context)) {
    co_await ErrorResponder(std::move(err), *context);
  }
  ReleaseContext(std::move(context));
}

}  // namespace vellum::server
