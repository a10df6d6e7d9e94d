#pragma once

#include <string_view>

#include "server/server.hpp"

namespace vellum::assets {

/// Adds the route GET `prefix` + "*" to `server`, serving files from `directory` (relative
/// names are below the server's file view). For start-up only, before the server listens.
void AddAssetRoute(server::Server& server, std::string_view prefix, std::string_view directory);

}  // namespace vellum::assets
