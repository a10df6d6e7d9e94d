#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace vellum::pagetemplate {

/// The functions every template may call by name; the parser knows no others.
enum class Builtin {
  kAnd,
  kOr,
  kNot,
  kLen,
  kIndex,
  kSlice,
  kEq,
  kNe,
  kLt,
  kLe,
  kGt,
  kGe,
  kPrint,
  kPrintln,
  kPrintf,
  kHtml,
  kJs,
  kUrlquery,
  kCall,
};

inline constexpr std::size_t kBuiltinCount = 19;

/// The name a template uses for `b`, such as "urlquery".
std::string_view BuiltinName(Builtin b);

/// The built-in called `name`, or nothing when there is none.
std::optional<Builtin> LookupBuiltin(std::string_view name);

}  // namespace vellum::pagetemplate
