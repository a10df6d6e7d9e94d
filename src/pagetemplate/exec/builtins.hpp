#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "pagetemplate/exec/value.hpp"
#include "pagetemplate/syntax/builtin_names.hpp"

namespace vellum::pagetemplate {

/// How many arguments a built-in takes: at least `min`, and at most `max` unless variadic.
struct Arity {
  int min;
  int max;  // -1: no maximum
};
Arity BuiltinArity(Builtin f);

/// The argument-count message for `got` arguments, or empty when the count fits:
/// "wrong number of args for %s: want %d got %d" or "... want at least %d got %d".
std::string ArityMessage(Builtin f, std::size_t got);

enum class CallStatus : std::uint8_t {
  kOk,
  kArgError,   // a bad argument: the message stands alone
  kCallError,  // the function's own work failed: the executor reports "error calling %s: "
};

/// Calls a built-in on evaluated arguments whose count fits its arity. "and" and "or"
/// (which the executor evaluates lazily) work here on already evaluated arguments too.
/// On failure `message` holds the description.
CallStatus CallBuiltin(Builtin f, std::span<const Value> args, Value& result, std::string& message);

/// True for the built-ins whose result is always a string: print, println, printf, html,
/// js and urlquery.
bool YieldsString(Builtin f);
/// Appends the result of such a built-in to `out` rather than making a value of it.
CallStatus AppendBuiltinText(Builtin f, std::span<const Value> args, std::string& out,
                             std::string& message);

/// The text of arguments as html, js and urlquery take it: one string unchanged, otherwise
/// the values joined as print joins them.
void AppendArgumentText(std::string& out, std::span<const Value> args);

/// The html built-in: quotes, ampersand, angle brackets as entities, NUL as U+FFFD.
void AppendHtmlEscaped(std::string& out, std::string_view s);
/// The js built-in: backslash escapes for quotes and backslash, \uXXXX for < > & = and for
/// control and non-printable characters.
void AppendJsEscaped(std::string& out, std::string_view s);
/// The urlquery built-in: letters, digits and - _ . ~ kept, blank as +, the rest as %XX.
void AppendQueryEscaped(std::string& out, std::string_view s);

}  // namespace vellum::pagetemplate
