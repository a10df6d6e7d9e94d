#pragma once

#include <string>
#include <string_view>

#include "pagetemplate/escape_context.hpp"

namespace vellum::pagetemplate {

struct ScanResult {
  /// The context after the text; state kError (with the description) on failure.
  EscapeContext context;
  /// The text to emit in place of the scanned one: "<" that begins no tag written as "&lt;"
  /// in HTML text and element content, HTML comments and script and style comments
  /// removed, "<script", "</script" and "<!--" inside script literals written with "\x3C".
  /// On failure, the scanned text unchanged.
  std::string text;
};

/// Reads `text` as HTML (with script and style inside it), starting in `start`. Pure: keeps
/// no state between calls besides the context it is handed.
ScanResult ScanText(const EscapeContext& start, std::string_view text);

/// The state in which an attribute value of kind `a` is read.
EscapeState AttrValueState(AttrKind a);

/// Appends `s` with its HTML character references decoded (numeric ones, and the named ones
/// that stand for ASCII punctuation, quotes and white space).
void DecodeHTMLReferences(std::string_view s, std::string& out);

/// `s` cut to at most `max_chars` characters (0: no cut), then in double quotes with
/// backslash escapes for quotes, backslashes and characters that do not print.
std::string QuoteForMessage(std::string_view s, std::size_t max_chars = 0);

}  // namespace vellum::pagetemplate
