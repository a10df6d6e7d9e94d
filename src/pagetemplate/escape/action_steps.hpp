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
/// scanner stopped short of a value). `scheme_follows`: the template's text right after the
/// action goes on with a URL scheme's characters and its ":". Pure.
ActionSteps StepsForAction(EscapeContext c, bool scheme_follows = false);

/// True in the data of a data: URL whose media type a browser renders as a document (HTML,
/// SVG or XML).
bool IsDocumentDataURL(const EscapeContext& c);

/// True inside a srcdoc value where the inner document is not in its text state, or where
/// what was written last could still become markup there.
bool OutsideSrcdocText(const EscapeContext& c);

/// The refusals StepsForAction gives, each the words after the action in the message.
inline constexpr std::string_view kInScriptURL =
    " appears in a javascript: or vbscript: URL, which the browser percent-decodes and runs "
    "as script: no escaping keeps the value from running";
inline constexpr std::string_view kInDataMediaType =
    " appears in the media type of a data: URL, where it could choose a document type";
inline constexpr std::string_view kInDataDocument =
    " appears in a data: URL that a browser renders as a document (in a frame, or of an HTML, "
    "SVG or XML type), where the value could add markup";
inline constexpr std::string_view kInScheme =
    " appears inside a URL's scheme that the text around it writes too";

inline constexpr std::string_view kInURLMap =
    " appears in an import map or speculation rules, whose strings are URLs that the browser "
    "loads; vellum prints no values there";

inline constexpr std::string_view kInForeignContent =
    " appears in a script or style element inside svg or math after a \"<\" or \"&\" of the "
    "template's text, which a browser reads there as markup or a character reference";

inline constexpr std::string_view kAfterDivergedSlash =
    " appears in script that reads differently depending on whether an earlier \"/\" divides "
    "or begins a regular expression";

inline constexpr std::string_view kOutsideSrcdocText =
    " appears inside a srcdoc document outside its text; vellum only prints values into a "
    "srcdoc document's text";

}  // namespace vellum::pagetemplate
