/*
 * Builds one asset root when the route is added and moves it into the handler, whose requests then
 * share it.
 */
#include "assets/asset_route.hpp"

#include <memory>
#include <string>

#include "assets/asset_handler.hpp"

namespace vellum::assets {

void AddAssetRoute(server::Server& server, std::string_view prefix, std::string_view directory) {
  auto root = std::make_shared<const AssetRoot>(server.FileView(), directory);
  server.AddRoute("GET", std::string(prefix) + "*", AssetHandler(std::move(root)));
}

}  // namespace vellum::assets
