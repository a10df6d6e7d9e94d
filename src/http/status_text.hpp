#pragma once

#include <string_view>

namespace vellum::http {

/// The standard reason phrase of a status code; empty for an unknown code.
std::string_view StatusText(int code);

/// Whether a reply with this status may carry a body (not 1xx, 204 or 304).
inline bool BodyAllowedForStatus(int code) {
  return !(code >= 100 && code < 200) && code != 204 && code != 304;
}

}  // namespace vellum::http
