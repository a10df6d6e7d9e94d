/*
 * Finds a line and column by counting line breaks before a byte offset, and formats them for
 * messages.
 */
#include "pagetemplate/syntax/location.hpp"

#include <algorithm>

namespace vellum::pagetemplate {

Location Locate(std::string_view src, Pos pos) {
  std::string_view before = src.substr(0, std::min(pos, src.size()));
  Location loc;
  loc.line = 1 + static_cast<std::size_t>(std::count(before.begin(), before.end(), '\n'));
  std::size_t nl = before.rfind('\n');
  loc.column = nl == std::string_view::npos ? before.size() : before.size() - nl - 1;
  return loc;
}

std::string LocationText(std::string_view parse_name, std::string_view src, Pos pos) {
  Location loc = Locate(src, pos);
  std::string out(parse_name);
  out += ':';
  out += std::to_string(loc.line);
  out += ':';
  out += std::to_string(loc.column);
  return out;
}

}  // namespace vellum::pagetemplate
