// Cost of the contextual escaper: the one-time pass over a page (parse + escape), rendering
// the escaped example index page of the site as every GET / does, rendering a page that
// prints values in many contexts, and the escaping functions on their own, on text that
// needs nothing and on text that needs much.

#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "pagetemplate/contextual_escaper.hpp"
#include "pagetemplate/escape_functions.hpp"
#include "pagetemplate/executor.hpp"
#include "pagetemplate/parser.hpp"

namespace vellum::pagetemplate {
namespace {

std::string ExampleIndex() {
  const auto path =
      std::filesystem::path(__FILE__).parent_path().parent_path() / "site/views/index.html";
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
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

struct Rendered {
  ParseResult parsed;
  BodyLookup lookup;
};

Rendered Prepare(std::string_view text, std::string_view name) {
  Rendered r;
  r.parsed = Parse("index.html", text);
  if (r.parsed.error) std::abort();
  if (EscapeTemplates(name, r.parsed.trees)) std::abort();
  auto* trees = &r.parsed.trees;
  r.lookup = [trees](std::string_view n) -> const Tree* {
    const auto it = trees->find(n);
    return it == trees->end() ? nullptr : &it->second;
  };
  return r;
}

void RenderLoop(benchmark::State& state, std::string_view text, std::string_view name) {
  Rendered r = Prepare(text, name);
  const Tree& body = r.parsed.trees.at(std::string(name));
  std::string out;
  for (auto _ : state) {
    out.clear();
    if (Execute(out, body, Value::Page(), r.lookup)) std::abort();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.counters["page_bytes"] = static_cast<double>(out.size());
}

void BM_RenderExampleIndex(benchmark::State& state) {
  const std::string text = ExampleIndex();
  RenderLoop(state, text, "index");
}
BENCHMARK(BM_RenderExampleIndex);

void BM_RenderValuesInManyContexts(benchmark::State& state) {
  RenderLoop(state, kValuesPage, "index");
}
BENCHMARK(BM_RenderValuesInManyContexts);

void BM_ParseAndEscapeValuesPage(benchmark::State& state) {
  for (auto _ : state) {
    auto parsed = Parse("index.html", kValuesPage);
    if (EscapeTemplates("index", parsed.trees)) std::abort();
    benchmark::DoNotOptimize(parsed.trees.size());
  }
}
BENCHMARK(BM_ParseAndEscapeValuesPage);

void BM_ParseAndEscapeExampleIndex(benchmark::State& state) {
  const std::string text = ExampleIndex();
  for (auto _ : state) {
    auto parsed = Parse("index.html", text);
    if (EscapeTemplates("index", parsed.trees)) std::abort();
    benchmark::DoNotOptimize(parsed.trees.size());
  }
}
BENCHMARK(BM_ParseAndEscapeExampleIndex);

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
