#pragma once

#include <string>
#include <string_view>

namespace vellum::applog {

/// Appends `message` between double quotes as log records carry it: \" and \\; \a \b \f \n
/// \r \t \v; \xNN for other control bytes, 0x7F and each byte that does not begin valid
/// UTF-8; printable characters (letters, marks, numbers, punctuation, symbols, the ASCII
/// blank) unchanged; any other character as \uXXXX, or \UXXXXXXXX above U+FFFF.
void AppendQuotedMessage(std::string& out, std::string_view message);

}  // namespace vellum::applog
