#include "check/failure_report.hpp"

#include <algorithm>

#include "pagetemplate/what_to_mend.hpp"

namespace vellum::check {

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

std::string CaretLine(std::string_view line, std::size_t column) {
  std::string out;
  const std::size_t n = std::min(column, line.size());
  for (std::size_t i = 0; i < n; ++i) {
    const auto b = static_cast<unsigned char>(line[i]);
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
    const std::string_view line = SourceLine(*f.place.source, f.place.pos);
    out += pagetemplate::PlaceText(f.place) + ": " + f.message + "\n";
    out += std::string(line) + "\n";
    out += CaretLine(line, loc.column) + "\n";
  } else {
    out += f.where + ": " + f.message + "\n";
  }
  if (!f.mend.empty()) out += f.mend + "\n";
  return out;
}

}  // namespace vellum::check
