#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellum::text {

/// Appends `s` JSON-escaped, without the surrounding quotes: \" and \\; \b \f \n \r \t;
/// \u00XX for the other bytes below 0x20; < > & as \u003c \u003e \u0026, so the text is safe
/// inside HTML; U+2028 and U+2029 as \u2028 and \u2029; \ufffd for each byte that does not
/// begin valid UTF-8. Everything else, 0x7F included, is copied unchanged.
void AppendJsonEscaped(std::string& out, std::string_view s);

/// The most bytes that escaping `size` bytes can give: a byte becomes at most six.
constexpr std::size_t MaxJsonEscapedLength(std::size_t size) { return 6 * size; }

/// AppendJsonEscaped into memory at `at`, which has room for MaxJsonEscapedLength(s.size())
/// bytes; returns the end of what it wrote.
char* WriteJsonEscaped(char* at, std::string_view s);

/// Appends `s` as a JSON string: escaped as above, between double quotes.
void AppendJsonString(std::string& out, std::string_view s);

/// `s` as a JSON string, quotes included.
std::string JsonString(std::string_view s);

}  // namespace vellum::text
