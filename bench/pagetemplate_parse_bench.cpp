// Parse cost of a page-sized template (about 100 KiB of typical markup and actions).
#include <benchmark/benchmark.h>

#include <string>

#include "pagetemplate/syntax/parser.hpp"

namespace {

// Times the template parser on one chunk of markup and actions repeated up to at least 100 KiB.
// Only whole chunks are added, so each block is closed and the text overshoots the requested size
// by less than one chunk. The text is parsed but never executed, so its fields and its footer
// template need not exist.
std::string MakeTemplate(std::size_t at_least) {
  const std::string chunk =
      "<div class=\"item\">\n"
      "  <h2>{{.Title}}</h2>\n"
      "  {{- if .Summary}}<p>{{.Summary | printf \"%s\"}}</p>{{else}}<p>none</p>{{end}}\n"
      "  {{range $i, $e := .Items}}<li id=\"item-{{$i}}\">{{index $e 0}} {{len $e}}</li>"
      "{{end}}\n"
      "  {{with $x := \"some text\"}}{{$x}}{{end}} {{/* a comment */}}\n"
      "  <a href=\"/page?id={{.ID}}&amp;q={{urlquery .Query}}\">{{html .Link}}</a>\n"
      "  {{template \"footer\" .}} {{eq 1 2 3}} {{and (lt 1 2) (gt 3.5 1e3)}}\n"
      "</div>\n";
  std::string out;
  while (out.size() < at_least) out += chunk;
  return out;
}

void BM_Parse100KiB(benchmark::State& state) {
  const std::string text = MakeTemplate(100 * 1024);
  for (auto _ : state) {
    auto r = vellum::pagetemplate::Parse("bench.html", text);
    if (r.error) state.SkipWithError(r.error.Text().c_str());
    benchmark::DoNotOptimize(r);
  }
  // Uses the real size, which includes the overshoot.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Parse100KiB);

}  // namespace
