#pragma once

#include <string_view>

namespace vellum::pagetemplate {

/// What the value of an HTML attribute holds, by the attribute's name.
enum class AttrContent {
  kPlain,   // ordinary text
  kURL,     // a URL
  kScript,  // script code (event handlers)
  kStyle,   // style declarations
  kSrcset,  // a list of image candidates
  kHTML,    // a whole HTML document (srcdoc)
  kUnsafe,  // attributes whose values change how the element or the page behaves
};

/// Classifies an attribute name, which must already be lower-cased: a "data-" prefix is
/// dropped first; a name with a ":" is a URL when its prefix is "xmlns" and is otherwise
/// classified by the part after the ":"; then the table of known names decides, then an "on"
/// prefix (script), then "src", "uri" or "url" anywhere in the name (URL).
AttrContent ClassifyAttribute(std::string_view lower_name);

/// True when every name made of `lower_prefix` and a name that the attribute-name filter lets
/// through (letters and digits only, of a plain kind) is of a plain kind too: then a value
/// printed after the prefix can choose the name but not what kind of attribute it is. False
/// for "on", "o", "s" (src), "x" (xmlns), "hre" and the like; true for "" and "data-".
bool PlainWhateverFollows(std::string_view lower_prefix);

/// True when a script element's type attribute value names a script language: the value is
/// cut at its first ";", trimmed of white space and compared case-insensitively.
bool IsScriptType(std::string_view type_value);

/// True when a script element's type attribute value (compared as by IsScriptType) makes its
/// content JSON whose strings are URLs that the browser loads: an import map or speculation
/// rules.
bool IsURLMapType(std::string_view type_value);

}  // namespace vellum::pagetemplate
