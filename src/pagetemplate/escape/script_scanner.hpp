#pragma once

#include <cstddef>
#include <string_view>

#include "pagetemplate/escape/escape_context.hpp"

namespace vellum::pagetemplate {

// The transition functions of script code and of the comments of script and style, for the
// HTML scanner (html_scanner.cpp says what a transition function is).

/// True when `s` holds a script line terminator: LF, CR, U+2028 or U+2029.
bool HasLineTerminator(std::string_view s);

/// Any script state (code, literals, comments): the transition of that state, followed by
/// what a "/" read by a guess would have begun in the other reading.
std::size_t TScript(EscapeContext& c, std::string_view s);
/// In script code: strings, template literals, regular expressions, comments, braces, and
/// whether a "/" now divides.
std::size_t TJS(EscapeContext& c, std::string_view s);
/// In a quoted script string or a regular expression, up to its end.
std::size_t TJSDelimited(EscapeContext& c, std::string_view s);
/// In a script template literal, up to its end or a "${".
std::size_t TJSTmplLit(EscapeContext& c, std::string_view s);
/// In a block comment of script or style, up to its "*/".
std::size_t TBlockCmt(EscapeContext& c, std::string_view s);
/// In a line comment of script or style, up to the line's end.
std::size_t TLineCmt(EscapeContext& c, std::string_view s);

}  // namespace vellum::pagetemplate
