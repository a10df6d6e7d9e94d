#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

namespace vellum::server {

class RequestContext;

/// The server's pluggable page renderer. The data of every page is an empty page record.
class PageRenderer {
 public:
  virtual ~PageRenderer() = default;
  /// Renders the template `name` into `out`; on error `out` holds whatever was written.
  virtual Error Render(std::string& out, std::string_view name, RequestContext& context) = 0;
};

}  // namespace vellum::server
