#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "pagetemplate/exec/value.hpp"

namespace vellum::pagetemplate {

/// The word that a filter writes in place of a value it refuses. Letters only, so it is inert
/// in HTML text, attribute names and values, URLs and style code.
inline constexpr std::string_view kFilterSentinel = "vellumFiltered";

/// The escaping steps that the contextual escaper appends to output pipelines. Templates
/// cannot name them: the parser knows only the built-in functions. In a pipeline a step is
/// a command whose IdentifierNode has no `builtin`, `name` EscaperName(id) and `function`
/// static_cast<int>(id).
enum class EscaperId : std::uint8_t {
  kHTMLEscape,              // HTML text, textarea and title content
  kAttrEscape,              // quoted attribute values: the same function as kHTMLEscape
  kUnquotedAttrEscape,      // unquoted attribute values
  kAttrNameFilter,          // a value printed where an attribute name goes
  kCommentStep,             // a value printed inside a comment: disappears
  kURLFilter,               // refuses URLs whose scheme is not http, https or mailto
  kURLNormalise,            // percent-encodes what may not stand in a URL, keeps the rest
  kURLEscape,               // percent-encodes everything but the unreserved characters
  kSrcsetEscape,            // srcset attribute values: filters and normalises each candidate
  kJSValEscape,             // a value in script code: a script literal
  kJSStrEscape,             // inside a quoted script string
  kJSTmplLitEscape,         // inside a script template literal
  kJSRegexpEscape,          // inside a script regular-expression literal
  kCSSValueFilter,          // a value in style code
  kCSSEscape,               // inside a style string or url( )
  kURLListEscape,           // a ";"-separated list of URLs: filters and normalises each one
  kURLSchemeFilter,         // a URL's scheme: http, https or mailto, else refused
  kURLSchemeBreak,          // encodes a ":" that would end a scheme the text before began
  kJSEitherReading,         // after a script escape: no "/", "[" or "]" that a regexp would read
  kJSRegexpEitherReading,   // after the regexp escape: inert also when read as code
  kJSLiteralEitherReading,  // after a string or template-literal escape, the same as a regexp
  kReferenceBreak,          // last, right after an unfinished character reference in a value
};

inline constexpr int kEscaperCount = static_cast<int>(EscaperId::kReferenceBreak) + 1;

/// The function name under which an escaper appears in a rebuilt action text. The names
/// begin with "_vellum_", which no template can name as a function.
std::string_view EscaperName(EscaperId id);

/// The escaper named `name` (as EscaperName gives it), or nothing.
std::optional<EscaperId> EscaperByName(std::string_view name);

/// Appends the escaped form of `text` (a string value's text) to `out`. Allocates nothing
/// beyond the growth of `out`.
void AppendEscapedText(EscaperId id, std::string_view text, std::string& out);

/// Appends the escaped form of a pipeline's values: one string value is escaped as its text;
/// otherwise the values' textual forms, absent values skipped, are joined as print joins them.
/// The script-value escaper encodes a single value as a script literal instead (an absent
/// value as " null ").
void AppendEscaper(EscaperId id, std::span<const Value> args, std::string& out);

/// The same as a value, for a step in the middle of a pipeline. When nothing needs escaping
/// in a single string argument, the argument itself is returned (no copy of its bytes when
/// it is borrowed).
Value CallEscaper(EscaperId id, std::span<const Value> args);

/// Appends `s` with its style escapes decoded: a backslash and one to six hexadecimal digits
/// (and one white-space character after them) stand for that character, a backslash and any
/// other character for that character.
void DecodeCSS(std::string_view s, std::string& out);

}  // namespace vellum::pagetemplate
