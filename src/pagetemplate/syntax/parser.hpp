#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pagetemplate/syntax/node.hpp"
#include "text/error.hpp"

namespace vellum::pagetemplate {

/// The named bodies of one file, or the first parse error.
struct ParseResult {
  /// The body named after the file plus one per define and block, by name. Every tree
  /// shares the file's source text and has `parse_name` set to the file's name.
  std::map<std::string, Tree, std::less<>> trees;
  /// On failure (and then `trees` is empty): "template: <name>:<line>: <description>".
  Error error;
};

/// Parses the template text of the file whose template name is `name`. Within the file a
/// name may get at most one non-empty body ("template: multiple definition of template %q").
ParseResult Parse(std::string_view name, std::string_view text);

}  // namespace vellum::pagetemplate
