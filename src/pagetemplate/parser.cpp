/*
 * Returns a parse result whose error message starts with "template: " and the given name.
 */
#include "pagetemplate/parser.hpp"

namespace vellum::pagetemplate {

ParseResult Parse(std::string_view name, std::string_view) {
  ParseResult r;
  r.error = Error::Message("template: " + std::string(name) + ":1: parser not built yet");
  return r;
}

}  // namespace vellum::pagetemplate
