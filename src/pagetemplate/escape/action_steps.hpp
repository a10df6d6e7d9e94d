#pragma once

#include <string_view>
#include <vector>

#include "pagetemplate/escape/escape_context.hpp"
#include "pagetemplate/exec/escape_functions.hpp"

namespace vellum::pagetemplate {

/// What happens to the value an action prints in a given context.
struct ActionSteps {
  /// The escaping steps appended to the action's pipeline, in order. None in a failed or
  /// dead context, nor in an ordinary attribute value outside srcdoc that is not delimited.
  std::vector<EscaperId> steps;
  /// The context after the printed value.
  EscapeContext after;
  /// When no value may be printed there: the words that follow the action's text in the
  /// message (" appears in an ambiguous context within a URL"). Empty otherwise.
  std::string_view refusal;
};

/// The escaping of a value printed in context `c` (already moved past the point where the
/// scanner stopped short of a value). Pure.
ActionSteps StepsForAction(EscapeContext c);

/// True inside a srcdoc value where the inner document is not in its text state, or where
/// what was written last could still become markup there.
bool OutsideSrcdocText(const EscapeContext& c);

inline constexpr std::string_view kOutsideSrcdocText =
    " appears inside a srcdoc document outside its text; vellum only prints values into a "
    "srcdoc document's text";

}  // namespace vellum::pagetemplate
