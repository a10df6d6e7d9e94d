/*
 * Percent-decodes a path into `out`; on a malformed escape it empties `out` and returns an error
 * quoting that escape.
 */
#include "assets/path_unescape.hpp"

#include "text/percent.hpp"
#include "text/quote.hpp"

namespace vellum::assets {

Error UnescapePath(std::string_view escaped, std::string& out) {
  const std::size_t bad = text::PercentDecode(escaped, /*plus_is_space=*/false, out);
  if (bad == std::string_view::npos) return {};
  out.clear();
  return Error::Message("invalid URL escape " + text::Quote(escaped.substr(bad, 3)));
}

}  // namespace vellum::assets
