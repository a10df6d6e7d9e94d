#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellum::text {

/// `s` in double quotes (a message's %q): the quote and the backslash get a backslash;
/// printable characters stay; \a \b \f \n \r \t \v for those controls; \xNN (lower-case hex)
/// for an invalid byte and for the other controls below U+0020 and U+007F; \uNNNN or
/// \UNNNNNNNN for other non-printable characters.
std::string Quote(std::string_view s);
void AppendQuoted(std::string& out, std::string_view s);

/// A message's %#q: `s` between backquotes when it holds no backquote and only printable
/// characters (as Quote keeps them: no tab, no invalid byte); otherwise Quote(s).
std::string QuoteBackquoted(std::string_view s);

/// A message's %.Nq: Quote of the first `n` characters of `s`.
std::string QuoteCut(std::string_view s, std::size_t n);

/// A message's %#U: U+ and at least four upper-case hex digits, then, for a printable
/// character, a blank and the character in single quotes: "U+0021 '!'", "U+0001".
std::string FormatCodePoint(char32_t r);

}  // namespace vellum::text
