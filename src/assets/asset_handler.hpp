#pragma once

#include <memory>

#include "assets/asset_root.hpp"
#include "server/request_context.hpp"

namespace vellum::assets {

/// The handler of one static route: serves the file that the route's captured path names
/// below `root`, redirects a directory asked for without its trailing "/" and serves a
/// directory's index.html. Everything that cannot be served is the 404 status error; a
/// captured path that does not decode is a plain error.
server::RouteHandler AssetHandler(std::shared_ptr<const AssetRoot> root);

}  // namespace vellum::assets
