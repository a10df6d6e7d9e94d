#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellum::pagetemplate {

/// A byte offset into a template's source text. Nodes keep only this; lines and columns are
/// computed when a message needs them.
using Pos = std::size_t;

struct Location {
  std::size_t line = 1;    // counted from 1
  std::size_t column = 0;  // bytes since the start of the line, from 0
  bool operator==(const Location&) const = default;
};

/// The line and column of byte `pos` of `src` (a `pos` past the end counts as the end).
Location Locate(std::string_view src, Pos pos);

/// "parse-name:line:column" for byte `pos` of `src`, as messages print a place.
std::string LocationText(std::string_view parse_name, std::string_view src, Pos pos);

}  // namespace vellum::pagetemplate
