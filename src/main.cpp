// vellum's entry point: builds the server, installs the site on it and serves port 5000.
#include "accesslog/access_log.hpp"
#include "assets/asset_route.hpp"
#include "server/quit_dump.hpp"
#include "server/server.hpp"

int main() {
  vellum::server::InstallQuitDump();

  vellum::server::Server server;

  // Page templates: load views/*.html and install them as the page renderer.

#ifndef VELLUM_NO_ACCESS_LOG  // defined only for the benchmark that measures the log's cost
  server.AddLayer(vellum::accesslog::NewAccessLog());
#endif

  // Static routes: "/images" from images/, then "/css" from css/.
  vellum::assets::AddAssetRoute(server, "/images", "images");
  vellum::assets::AddAssetRoute(server, "/css", "css");

  // The index page: GET "/".

  const vellum::Error err = server.Start(":5000");
  server.app_log().Fatal(err.Text());
}
