/*
 * Decodes percent escapes in one pass, stopping at the first malformed one.
 */
#include "text/percent.hpp"

namespace vellum::text {

std::size_t PercentDecode(std::string_view in, bool plus_is_space, std::string& out) {
  // `in` must not view `out`, which is emptied before the reading starts.
  out.clear();
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    const char c = in[i];
    if (c == '%') {
      // A digit past the end counts as bad, so a trailing %4 fails.
      const int hi = i + 1 < in.size() ? HexDigitValue(in[i + 1]) : -1;
      const int lo = i + 2 < in.size() ? HexDigitValue(in[i + 2]) : -1;
      if (hi < 0 || lo < 0) return i;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plus_is_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return std::string_view::npos;
}

}  // namespace vellum::text
