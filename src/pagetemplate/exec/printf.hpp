#pragma once

#include <span>
#include <string>
#include <string_view>

#include "pagetemplate/exec/value.hpp"

namespace vellum::pagetemplate {

/// Appends `format` with its verbs filled from `args`, in the printf style.
/// Verbs: %v %s %q %d %b %o %O %x %X %c %U %e %E %f %F %g %G %t %T %% (%b, %x and %X also
/// on floats, as binary-exponent and hexadecimal forms); flags + - # 0 and
/// blank; width and precision as digits or * (taken from an int argument); argument indexes
/// as in %[2]d. Misuse is written into the output, never reported as an error:
/// %!d(string=hi) for a verb that does not fit its value, %!d(MISSING) for a verb without
/// a value, %!(EXTRA int=1, string=a) for values without a verb, %!(NOVERB) for a lone % at
/// the end, %!(BADWIDTH), %!(BADPREC) and %!(BADINDEX) for bad width, precision or index.
void AppendPrintf(std::string& out, std::string_view format, std::span<const Value> args);

/// The same, as a new string.
std::string Sprintf(std::string_view format, std::span<const Value> args);

/// Appends a float64 formatted by `verb` (e E f F g G; precision -1 means the shortest
/// round-trip digits for g and G and six digits for e E f F). Infinity prints as +Inf or
/// -Inf, not-a-number as NaN; `plus` forces a sign on positive numbers (and +NaN).
void AppendFloatVerb(std::string& out, double f, char verb, int precision, bool plus);

}  // namespace vellum::pagetemplate
