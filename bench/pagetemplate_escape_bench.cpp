// Cost of the contextual escaper: the one-time pass over a page (parse + escape), rendering
// the escaped example index page of the site as every GET / does, rendering a page that
// prints values in many contexts, and the escaping functions on their own, on text that
// needs nothing and on text that needs much.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pagetemplate/escape/contextual_escaper.hpp"
#include "pagetemplate/exec/escape_functions.hpp"
#include "pagetemplate/exec/executor.hpp"
#include "pagetemplate/syntax/parser.hpp"

namespace vellum::pagetemplate {
namespace {

// The example site's view files, by file name in the order the set loads them.
std::vector<std::pair<std::string, std::string>> ExampleViews() {
  const auto dir = std::filesystem::path(__FILE__).parent_path().parent_path() / "site/views";
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const auto name = entry.path().filename().string();
    if (!name.ends_with(".html")) continue;
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    files.emplace_back(name, ss.str());
  }
  std::sort(files.begin(), files.end());
  return files;
}

using Trees = std::map<std::string, Tree, std::less<>>;

// Parses the files and merges their templates as the template set does: a non-empty body
// replaces an earlier one of the same name.
Trees ParseViews(const std::vector<std::pair<std::string, std::string>>& files) {
  Trees trees;
  for (const auto& [name, text] : files) {
    auto parsed = Parse(name, text);
    if (parsed.error) std::abort();
    for (auto& [n, tree] : parsed.trees) {
      if (trees.contains(n) && IsEmptyBody(tree.root.get())) continue;
      trees.insert_or_assign(n, std::move(tree));
    }
  }
  return trees;
}

constexpr std::string_view kValuesPage = R"page({{define "index"}}<!DOCTYPE html>
<html><head><title>{{"vellum"}} &middot; {{"a small website server"}}</title>
<style>p { color: {{"red"}}; font-family: "{{"Times New Roman"}}" }</style>
<script>var page = {{.}}, name = "{{"vellum"}}", n = {{42}};</script></head>
<body>
{{with 0}}{{.}}{{else}}<p class="{{"intro"}}">{{"Welcome & enjoy <this> page"}}</p>{{end}}
<a href="/search?q={{"a b&c"}}" title='{{"O'Reilly"}}'>{{"search"}}</a>
<a href="{{"/images/scroll.svg"}}" onclick="return f({{"x"}}, '{{"y"}}')">{{"image"}}</a>
<img srcset="{{"/images/icon.png"}} 2x" alt={{"icon"}}>
{{template "row" "one"}}{{template "row" "two"}}{{template "row" "three"}}
</body></html>{{end}}
{{define "row"}}<div data-name="{{.}}">{{.}}</div>{{end}})page";

BodyLookup LookupIn(const Trees& trees) {
  return [&trees](std::string_view n) -> const Tree* {
    const auto it = trees.find(n);
    return it == trees.end() ? nullptr : &it->second;
  };
}

void RenderLoop(benchmark::State& state, Trees& trees, std::string_view name) {
  if (EscapeTemplates(name, trees)) std::abort();
  const BodyLookup lookup = LookupIn(trees);
  const Tree& body = trees.find(name)->second;
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (Execute(out, body, Value::Page(), lookup)) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["page_bytes"] = static_cast<double>(out.size());
}

void BM_RenderExampleIndex(benchmark::State& state) {
  Trees trees = ParseViews(ExampleViews());
  RenderLoop(state, trees, "index");
}
BENCHMARK(BM_RenderExampleIndex);

void BM_RenderValuesInManyContexts(benchmark::State& state) {
  Trees trees = ParseViews({{"index.html", std::string(kValuesPage)}});
  RenderLoop(state, trees, "index");
}
BENCHMARK(BM_RenderValuesInManyContexts);

void BM_ParseAndEscapeValuesPage(benchmark::State& state) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", std::string(kValuesPage)}};
  for (auto _ : state) {
    Trees trees = ParseViews(files);
    if (EscapeTemplates("index", trees)) std::abort();
    benchmark::DoNotOptimize(trees.size());
  }
}
BENCHMARK(BM_ParseAndEscapeValuesPage);

void BM_ParseAndEscapeExampleIndex(benchmark::State& state) {
  const auto files = ExampleViews();
  for (auto _ : state) {
    Trees trees = ParseViews(files);
    if (EscapeTemplates("index", trees)) std::abort();
    benchmark::DoNotOptimize(trees.size());
  }
}
BENCHMARK(BM_ParseAndEscapeExampleIndex);

// A page that calls `count` distinct templates, each printing values in text and in an
// attribute: the first request of such a page pays for escaping all of them.
std::string ManyTemplatesPage(int count) {
  std::string calls;
  std::string defs;
  for (int i = 0; i < count; ++i) {
    const std::string name = "t" + std::to_string(i);
    calls += "{{template \"" + name + "\" .}}\n";
    defs += "{{define \"" + name + "\"}}<p title=\"{{.}}\">{{.}}</p>{{end}}\n";
  }
  return "{{define \"index\"}}" + calls + "{{end}}\n" + defs;
}

void BM_EscapeManyTemplates(benchmark::State& state) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"index.html", ManyTemplatesPage(static_cast<int>(state.range(0)))}};
  for (auto _ : state) {
    state.PauseTiming();
    Trees trees = ParseViews(files);
    state.ResumeTiming();
    if (EscapeTemplates("index", trees)) std::abort();
    benchmark::DoNotOptimize(trees.size());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EscapeManyTemplates)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(4000)
    ->Arg(8000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

std::string Repeat(std::string_view unit, std::size_t bytes) {
  std::string s;
  while (s.size() < bytes) s += unit;
  return s;
}

void EscapeLoop(benchmark::State& state, EscaperId id, std::string_view unit) {
  const std::string text = Repeat(unit, 4096);
  std::string out;
  for (auto _ : state) {
    out.clear();
    AppendEscapedText(id, text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_HTMLEscapeClean(benchmark::State& state) {
  EscapeLoop(state, EscaperId::kHTMLEscape, "plain words of text ");
}
BENCHMARK(BM_HTMLEscapeClean);

void BM_HTMLEscapeDirty(benchmark::State& state) {
  EscapeLoop(state, EscaperId::kHTMLEscape, "<a href=\"x\">&'+</a>");
}
BENCHMARK(BM_HTMLEscapeDirty);

void BM_JSStrEscapeDirty(benchmark::State& state) {
  EscapeLoop(state, EscaperId::kJSStrEscape, "</script>\"'\\\n");
}
BENCHMARK(BM_JSStrEscapeDirty);

void BM_URLNormaliseClean(benchmark::State& state) {
  EscapeLoop(state, EscaperId::kURLNormalise, "/images/scroll.svg?a=b&c=d#");
}
BENCHMARK(BM_URLNormaliseClean);

// A borrowed string that needs no escaping passes through without a copy.
void BM_CallEscaperUnchanged(benchmark::State& state) {
  static const std::string kText = "a small website server";
  const Value args[] = {Value::BorrowedString(kText)};
  for (auto _ : state) {
    Value v = CallEscaper(EscaperId::kHTMLEscape, args);
    benchmark::DoNotOptimize(v.AsString().data());
  }
}
BENCHMARK(BM_CallEscaperUnchanged);

}  // namespace
}  // namespace vellum::pagetemplate
