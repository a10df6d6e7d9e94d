#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vellum::assets {

/// The form in which the type table stores a media type read from a host file, or nothing
/// when `text` is not "type/subtype" with optional "; name=value" parameters. A "text/" type
/// without a charset parameter gains "; charset=utf-8" (type and parameter names then in
/// lower case), so text files are served as UTF-8.
std::optional<std::string> TableMediaType(std::string_view text);

}  // namespace vellum::assets
