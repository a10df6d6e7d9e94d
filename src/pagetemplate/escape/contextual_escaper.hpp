#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "pagetemplate/escape/escape_context.hpp"
#include "pagetemplate/syntax/node.hpp"
#include "text/error.hpp"

namespace vellum::pagetemplate {

/// The text that joins a called template's name and the context words in the name of a copy
/// escaped for another context, as in "row$vellum_stateAttr_delimDoubleQuote".
inline constexpr std::string_view kCopyMarker = "$vellum_";

/// Finds a template body by name in the set, or null when there is none. The returned tree
/// must stay where it is while the pass runs.
using FindTree = std::function<Tree*(std::string_view name)>;
/// Adds a copy made for another context to the set (its name is not in the set yet).
using AddTree = std::function<void(Tree tree)>;

/// What the successful runs over one set have learnt: the end context of every body they
/// escaped, by the name called (a copy's name for a copy). A later run reuses it, so that a
/// body escaped once is never read again. Keep one per set, beside the set's lock.
using EscapeMemo = std::map<std::string, EscapeContext, std::less<>>;

/// The name of the copy of template `name` escaped for calls in context `c`; `name` itself
/// for HTML text.
std::string CopyName(std::string_view name, const EscapeContext& c);

/// Runs the contextual escaper over the template `name` (which must exist), starting in HTML
/// text, together with every template it calls. On success the bodies carry their escaping
/// steps and rewritten text, calls in other contexts point at copies, and the copies made
/// have been handed to `add`. On failure nothing is changed and the error reads
/// "pagetemplate:<file>:<line>:<column>: <description>" for a failure at a template element,
/// "pagetemplate:<name>:<line>: <description>" for a failure on a range loop's re-entry
/// without an element of its own, and "pagetemplate:<name>: <description>" otherwise.
///
/// A body escaped before (by an earlier run for another template) is read again but left as
/// it is: steps are never added twice. Pass an EscapeMemo to skip reading it at all. Not
/// thread-safe: the caller holds the set's lock, and takes the exclusive side of its table lock
/// around `add`.
Error EscapeTemplates(std::string_view name, const FindTree& find, const AddTree& add);

/// The same, reading and (on success) extending `memo`.
Error EscapeTemplates(std::string_view name, const FindTree& find, const AddTree& add,
                      EscapeMemo& memo);

/// The same over a plain table of bodies by name, as the parser returns them.
Error EscapeTemplates(std::string_view name, std::map<std::string, Tree, std::less<>>& trees);
/// The same over a plain table, reading and (on success) extending `memo`.
Error EscapeTemplates(std::string_view name, std::map<std::string, Tree, std::less<>>& trees,
                      EscapeMemo& memo);

}  // namespace vellum::pagetemplate
