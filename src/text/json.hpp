#pragma once

#include <string>
#include <string_view>

namespace vellum::text {

/// Appends `s` JSON-escaped, without the surrounding quotes: \" and \\; \b \f \n \r \t;
/// \u00XX for the other bytes below 0x20; < > & as \u003c \u003e \u0026, so the text is safe
/// inside HTML; U+2028 and U+2029 as \u2028 and \u2029; \ufffd for each byte that does not
/// begin valid UTF-8. Everything else, 0x7F included, is copied unchanged.
void AppendJsonEscaped(std::string& out, std::string_view s);

/// Appends `s` as a JSON string: escaped as above, between double quotes.
void AppendJsonString(std::string& out, std::string_view s);

/// `s` as a JSON string, quotes included.
std::string JsonString(std::string_view s);

}  // namespace vellum::text
