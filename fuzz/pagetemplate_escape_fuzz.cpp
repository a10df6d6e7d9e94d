// Parses and escapes arbitrary template text, and scans it as HTML from several starting
// contexts. Nothing may crash or hang, and the scanner's rewriting must be stable: scanning
// its own output again gives the same text and context, which is what lets a body escaped
// by an earlier run be escaped again without changing it.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "pagetemplate/escape/contextual_escaper.hpp"
#include "pagetemplate/escape/html_scanner.hpp"
#include "pagetemplate/syntax/parser.hpp"

namespace pt = vellum::pagetemplate;

namespace {

std::vector<pt::EscapeContext> StartContexts() {
  std::vector<pt::EscapeContext> starts(8);
  starts[1].state = pt::HtmlState::kJS;
  starts[1].element = pt::ElementKind::kScript;
  starts[2].state = pt::HtmlState::kCSS;
  starts[2].element = pt::ElementKind::kStyle;
  starts[3].state = pt::HtmlState::kURL;
  starts[3].delim = pt::Delim::kDoubleQuote;
  starts[3].attr = pt::AttrKind::kURL;
  starts[4].state = pt::HtmlState::kJSTmplLit;
  starts[4].element = pt::ElementKind::kScript;
  starts[5].state = pt::HtmlState::kRCDATA;
  starts[5].element = pt::ElementKind::kTitle;
  // Inside svg, and at the start of a URL whose scheme is still being written.
  starts[6].foreign_depth = 1;
  starts[7].state = pt::HtmlState::kURL;
  starts[7].delim = pt::Delim::kDoubleQuote;
  starts[7].attr = pt::AttrKind::kURL;
  starts[7].scheme_open = true;
  return starts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 8192) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);

  static const auto kStarts = StartContexts();
  for (const auto& start : kStarts) {
    const auto once = pt::ScanText(start, text);
    if (once.context.state == pt::HtmlState::kError) continue;
    // A comment left open at the end is removed with its opener, so the context after the
    // rewritten text is no longer in it.
    if (pt::IsCommentState(once.context.state)) continue;
    const auto twice = pt::ScanText(start, once.text);
    if (!(twice.context == once.context) || twice.text != once.text) std::abort();
  }

  auto parsed = pt::Parse("index.html", text);
  if (parsed.error) return 0;
  std::vector<std::string> names;
  for (const auto& [name, tree] : parsed.trees) {
    if (names.size() == 4) break;
    names.push_back(name);
  }
  // Later names meet bodies that earlier runs escaped already.
  for (const auto& name : names) (void)pt::EscapeTemplates(name, parsed.trees);
  // The same again, the way a set runs it: the memo of earlier runs skips escaped bodies.
  auto again = pt::Parse("index.html", text);
  pt::EscapeMemo memo;
  for (const auto& name : names) (void)pt::EscapeTemplates(name, again.trees, memo);
  return 0;
}
