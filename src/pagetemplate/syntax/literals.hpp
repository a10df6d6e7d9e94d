#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pagetemplate/syntax/node.hpp"

namespace vellum::pagetemplate {

/// The value of a string constant as written, with its double quotes or backquotes.
/// Double-quoted: the escapes \a \b \f \n \r \t \v \\ \" \xNN \uNNNN \UNNNNNNNN and three
/// octal digits; an invalid UTF-8 byte reads as U+FFFD. Raw: every byte as written.
/// Nothing when the constant is malformed.
std::optional<std::string> UnquoteString(std::string_view quoted);

/// Fills the readings of a number constant (`complex` for a token such as 1+2i, `character`
/// for one such as 'a') into `n`. Returns the description of the error, or "" on success.
std::string ParseNumber(std::string_view text, bool complex, bool character, NumberNode& n);

}  // namespace vellum::pagetemplate
