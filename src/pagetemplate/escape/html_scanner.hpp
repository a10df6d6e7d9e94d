#pragma once

#include <string>
#include <string_view>

#include "pagetemplate/escape/escape_context.hpp"

namespace vellum::pagetemplate {

struct ScanResult {
  /// The context after the text; state kError (with the description) on failure.
  EscapeContext context;
  /// The text to emit in place of the scanned one: "<" that begins no tag written as "&lt;"
  /// in HTML text and element content, HTML comments and script and style comments
  /// removed, "<script", "</script" and "<!--" inside script literals written with "\x3C".
  /// On failure, the scanned text unchanged.
  std::string text;
  /// On failure, the offset of the text at which the step that failed began.
  std::size_t failed_at = std::string_view::npos;
  /// The offset at which reading last went from HTML text into anything else (a tag, a
  /// comment); npos when it never did in this text.
  std::size_t left_text_at = std::string_view::npos;
};

/// Reads `text` as HTML (with script and style inside it), starting in `start`. Pure: keeps
/// no state between calls besides the context it is handed.
ScanResult ScanText(const EscapeContext& start, std::string_view text);

/// Moves `c` from before an attribute value into the value, delimited by `d`: the state in
/// which a value of its kind is read, and a URL's scheme open.
void EnterAttrValue(EscapeContext& c, Delim d);

}  // namespace vellum::pagetemplate
