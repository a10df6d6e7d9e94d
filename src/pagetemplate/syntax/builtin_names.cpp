/*
 * Maps built-in functions to their names and back through one array, indexed by the enumerator's
 * numeric value.
 */
#include "pagetemplate/syntax/builtin_names.hpp"

namespace vellum::pagetemplate {
namespace {

constexpr std::array<std::string_view, kBuiltinCount> kNames = {
    "and", "or", "not",   "len",     "index",  "slice", "eq", "ne",       "lt",   "le",
    "gt",  "ge", "print", "println", "printf", "html",  "js", "urlquery", "call",
};
// Pins the last name to its enumerator; the order of the others has to be kept in step by hand.
static_assert(kNames[static_cast<std::size_t>(Builtin::kCall)] == "call");

}  // namespace

std::string_view BuiltinName(Builtin b) { return kNames[static_cast<std::size_t>(b)]; }

std::optional<Builtin> LookupBuiltin(std::string_view name) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<Builtin>(i);
  }
  return std::nullopt;
}

}  // namespace vellum::pagetemplate
