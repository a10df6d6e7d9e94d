#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vellum::server {

/// A JSON object of string members, in the order they are written.
using JsonObject = std::vector<std::pair<std::string, std::string>>;

/// The object as JSON followed by one line feed: compact, or indented by two spaces with
/// ": " after each member name. Strings are escaped so that the body is safe inside HTML.
std::string EncodeJsonObject(const JsonObject& object, bool pretty);

}  // namespace vellum::server
