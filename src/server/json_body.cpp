/*
 * Writes string pairs as one JSON object, keeping their order and any repeated names.
 */
#include "server/json_body.hpp"

#include "text/json.hpp"

namespace vellum::server {

std::string EncodeJsonObject(const JsonObject& object, bool pretty) {
  std::string out;
  out.push_back('{');
  bool first = true;
  for (const auto& [name, value] : object) {
    if (!first) out.push_back(',');
    first = false;
    if (pretty) out += "\n  ";
    text::AppendJsonString(out, name);
    out += pretty ? ": " : ":";
    text::AppendJsonString(out, value);
  }
  // An empty object stays "{}" in both styles; otherwise the closing brace gets its own line.
  if (pretty && !object.empty()) out.push_back('\n');
  out += "}\n";
  return out;
}

}  // namespace vellum::server
