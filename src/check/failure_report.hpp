#pragma once

#include <string>
#include <string_view>

#include "pagetemplate/syntax/template_error.hpp"

namespace vellum::check {

/// One failure of a site, as the check reports it.
struct SiteFailure {
  std::string message;              // the error's text, as vellum logs it
  pagetemplate::SourcePlace place;  // where in a file, when known
  std::string where;                // what to name when no place is known ("views/a.html")
  std::string mend;                 // one line: what to change
};

/// The line of `source` that holds byte `pos`, without its line break.
std::string_view SourceLine(std::string_view source, std::size_t pos);

/// A part of `line` around byte `column` short enough for a terminal: the whole line when it
/// is at most kExcerptBytes long, else about that many bytes around the column, cut at
/// character boundaries and marked "..." where cut. `column` becomes the column in the part.
inline constexpr std::size_t kExcerptBytes = 120;
struct Excerpt {
  std::string text;
  std::size_t column;
};
Excerpt ExcerptAround(std::string_view line, std::size_t column);

/// A line with "^" under byte `column` of `line`: tabs before it stay tabs, so that the caret
/// lines up in a terminal, and a character of several bytes takes one place.
std::string CaretLine(std::string_view line, std::size_t column);

/// "views/FILE:LINE:COL: message", the source line, a caret under the column and the line
/// saying what to mend, each ended by a line feed; without a place, "WHERE: message" and the
/// mend line.
std::string FormatFailure(const SiteFailure& f);

}  // namespace vellum::check
