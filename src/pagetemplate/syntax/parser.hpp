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

/// How deep control structures, blocks and parentheses may nest in one file. Parsing (like
/// every later stage) moves to a fresh stack whenever the current one runs short, so only
/// memory bounds the nesting; this guard stops a runaway file long before memory does, far
/// beyond anything written by hand. Past it: "max nesting depth exceeded" (constructs) or
/// "max expression depth exceeded" (parentheses).
inline constexpr int kMaxParseDepth = 1000000;

/// Parses the template text of the file whose template name is `name`. Within the file a
/// name may get at most one non-empty body ("template: multiple definition of template %q").
ParseResult Parse(std::string_view name, std::string_view text, int max_depth = kMaxParseDepth);

}  // namespace vellum::pagetemplate
