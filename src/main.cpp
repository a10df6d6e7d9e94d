// vellum's entry point: builds the server, installs the site on it and serves port 5000.
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <asio/awaitable.hpp>

#include "accesslog/access_log.hpp"
#include "applog/standard_streams.hpp"
#include "assets/asset_route.hpp"
#include "pagetemplate/exec/value.hpp"
#include "pagetemplate/templates.hpp"
#include "server/page_renderer.hpp"
#include "server/quit_dump.hpp"
#include "server/request_context.hpp"
#include "server/server.hpp"

namespace {

// The template engine knows nothing of HTTP; this adapter lets the server render with it.
// Every page is executed with an empty page record.
class TemplatesRenderer final : public vellum::server::PageRenderer {
 public:
  explicit TemplatesRenderer(std::unique_ptr<vellum::pagetemplate::Templates> templates)
      : templates_(std::move(templates)) {}

  vellum::Error Render(std::string& out, std::string_view name,
                       vellum::server::RequestContext& /*context*/) override {
    return templates_->Render(out, name, vellum::pagetemplate::Value::Page());
  }

 private:
  std::unique_ptr<vellum::pagetemplate::Templates> templates_;
};

asio::awaitable<vellum::Error> IndexHandler(vellum::server::RequestContext& context) {
  return context.RenderPage(200, "index");
}

}  // namespace

int main() {
  // Before any descriptor of vellum's own is opened.
  vellum::applog::OpenClosedStandardStreams();
  vellum::server::InstallQuitDump();

  vellum::server::Server server;

  // Loading stops the process (status 2) before anything reaches stdout when views fail.
  server.SetPageRenderer(std::make_unique<TemplatesRenderer>(vellum::pagetemplate::NewTemplates()));

#ifndef VELLUM_NO_ACCESS_LOG  // defined only for the benchmark that measures the log's cost
  server.AddLayer(vellum::accesslog::NewAccessLog());
#endif

  vellum::assets::AddAssetRoute(server, "/images", "images");
  vellum::assets::AddAssetRoute(server, "/css", "css");

  server.AddRoute("GET", "/", IndexHandler);

  const vellum::Error err = server.Start(":5000");
  server.app_log().Fatal(err.Text());
}
