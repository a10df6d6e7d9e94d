/*
 * Builds the text of a failure: place and message, the source line with a caret under the column,
 * and a hint if there is one. FormatFailure passes the line through SourceLine, ExcerptAround and
 * CaretLine in turn, and columns are byte offsets throughout.
 */
#include "check/failure_report.hpp"

#include <algorithm>

#include "pagetemplate/what_to_mend.hpp"

namespace vellum::check {

// A `pos` past the end counts as the end, and one on a line feed belongs to the line it ends. The
// result is a view into `source`.
std::string_view SourceLine(std::string_view source, std::size_t pos) {
  // As Locate counts: the line begins after the last line feed before `pos`.
  const std::string_view before = source.substr(0, std::min(pos, source.size()));
  const std::size_t nl = before.rfind('\n');
  const std::size_t begin = nl == std::string_view::npos ? 0 : nl + 1;
  std::size_t end = source.find('\n', begin);
  if (end == std::string_view::npos) end = source.size();
  std::string_view line = source.substr(begin, end - begin);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

Excerpt ExcerptAround(std::string_view line, std::size_t column) {
  column = std::min(column, line.size());
  if (line.size() <= kExcerptBytes) return {std::string(line), column};
  const auto continuation = [&](std::size_t i) {
    return i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80;
  };
  // The early return above keeps the subtraction below from wrapping. Both ends then move outwards
  // off UTF-8 continuation bytes, so no character is cut and the part may slightly exceed
  // kExcerptBytes.
  std::size_t begin = column > kExcerptBytes / 2 ? column - kExcerptBytes / 2 : 0;
  // Near the end of the line the part still holds kExcerptBytes.
  begin = std::min(begin, line.size() - kExcerptBytes);
  while (begin > 0 && continuation(begin)) --begin;
  std::size_t end = std::min(line.size(), begin + kExcerptBytes);
  while (end < line.size() && continuation(end)) ++end;
  Excerpt e;
  if (begin > 0) e.text = "...";
  // Shifts the column into the excerpt: with begin 40 and column 100 it is 3 + 100 - 40 = 63, the
  // dots included.
  e.column = e.text.size() + column - begin;
  e.text.append(line.substr(begin, end - begin));
  if (end < line.size()) e.text += "...";
  return e;
}

std::string CaretLine(std::string_view line, std::size_t column) {
  std::string out;
  const std::size_t n = std::min(column, line.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
    // A tab is copied so that the caret lines up at any tab width; a two-byte character gives one
    // blank.
    if (b == '\t') {
      out += '\t';
    } else if ((b & 0xC0) != 0x80) {
      out += ' ';
    }
  }
  out += '^';
  return out;
}

std::string FormatFailure(const SiteFailure& f) {
  std::string out;
  if (f.place.known()) {
    const pagetemplate::Location loc = f.place.location();
    const Excerpt line = ExcerptAround(SourceLine(*f.place.source, f.place.pos), loc.column);
    out += pagetemplate::PlaceText(f.place) + ": " + f.message + "\n";
    out += line.text + "\n";
    out += CaretLine(line.text, line.column) + "\n";
  } else {
    out += f.where + ": " + f.message + "\n";
  }
  if (!f.mend.empty()) out += f.mend + "\n";
  return out;
}

}  // namespace vellum::check
