// Cost of executing a page template of about 2 KiB, as the index page is executed for every
// request: text runs, a few if/with blocks, printf and print calls, one template call, and
// the HTML escaping step at the end of every output pipeline (added here by hand, as the
// contextual escaper adds it in HTML text).

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "pagetemplate/exec/escape_functions.hpp"
#include "pagetemplate/exec/executor.hpp"
#include "pagetemplate/syntax/parser.hpp"

namespace {

// Measures the time, heap allocations and output size of one template execution. The replaced
// global operator new raises this counter, and the benchmark reads it just before and just after
// Execute, so only what is allocated in between is summed. The page is parsed once and
// AddHtmlEscaping edits its trees in place before the timed loop, which renders into one reused
// string.
std::atomic<long> g_allocations{0};

}  // namespace

// Every allocation is counted; GCC sees malloc behind new and free behind delete as a
// mismatch it cannot prove harmless.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  // Relaxed order is enough, since the counter guards no other data.
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would be taken for lack of memory here; asking for one byte
  // avoids that.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Memory from the operator new above comes from malloc, so both forms of delete must hand it to
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace vellum::pagetemplate {
namespace {

// The define at the end becomes a tree of its own named item, which the page calls three times.
constexpr std::string_view kPage = R"(<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <meta name="viewport" content="width=device-width, initial-scale=1">
  <title>{{"vellum"}} &middot; {{printf "%s %s" "a small" "website server"}}</title>
  <link rel="stylesheet" href="/css/site.css">
</head>
<body>
  <header class="banner">
    <h1>{{"Welcome to vellum"}}</h1>
    <nav>
      <a href="/">Home</a>
      <a href="/images/">Images</a>
      <a href="/css/">Styles</a>
    </nav>
  </header>
  {{$year := 2026}}
  <main>
    {{with .}}
    <section class="intro">
      <p>This page is rendered from the template named index on every request. It holds
      ordinary text, a few conditions and calls of the built-in functions, and it stays the
      same from one request to the next, since the page data is an empty record.</p>
      <p>Version {{printf "%d.%d.%d" 0 1 0}}, built {{print "in" " " $year}}.</p>
    </section>
    {{end}}
    {{if eq $year 2026}}
    <section class="news">
      <h2>{{"News"}}</h2>
      <ul>
        <li>{{template "item" "Static files with conditional requests and byte ranges"}}</li>
        <li>{{template "item" "Contextual escaping of every printed value"}}</li>
        <li>{{template "item" "One JSON line per request in the access log"}}</li>
      </ul>
    </section>
    {{else}}
    <p>No news.</p>
    {{end}}
    <section class="numbers">
      <table>
        <tr><th>Name</th><th>Value</th></tr>
        <tr><td>pi</td><td>{{printf "%.4f" 3.14159265}}</td></tr>
        <tr><td>answer</td><td>{{42}}</td></tr>
        <tr><td>length</td><td>{{len "vellum"}}</td></tr>
        <tr><td>ratio</td><td>{{printf "%5.1f%%" 42.5}}</td></tr>
      </table>
    </section>
    {{if and true (lt 1 2)}}<p class="note">{{"Comparisons & logic work."}}</p>{{end}}
  </main>
  <footer>
    <p>&copy; {{$year}} vellum &middot; <a href="https://vellum.example">vellum.example</a></p>
    <p>Served by a small website server written in C++20, with its own template engine,
    HTTP/1.1 layer and file server. Nothing here changes between requests.</p>
  </footer>
</body>
</html>
{{define "item"}}<span class="item">{{.}}</span>{{end}})";

// Appends the HTML escaping step to every output pipeline of `list`.
void AddHtmlEscaping(ListNode& list) {
  for (NodePtr& n : list.nodes) {
    switch (n->type) {
      case NodeType::kAction: {
        auto& pipe = *n->As<ActionNode>().pipe;
        // A pipeline that declares a variable, such as {{$year := 2026}}, prints nothing, so it
        // gets no escaper.
        if (!pipe.decl.empty()) break;
        auto cmd = std::make_unique<CommandNode>(n->pos);
        auto id = std::make_unique<IdentifierNode>(
            n->pos, std::string(EscaperName(EscaperId::kHTMLEscape)));
        id->function = static_cast<int>(EscaperId::kHTMLEscape);
        cmd->args.push_back(std::move(id));
        // The escaper must come last to receive the value of the whole pipeline: {{print "in" " "
        // $year}} becomes print piped into the HTML escaper.
        pipe.cmds.push_back(std::move(cmd));
        break;
      }
      case NodeType::kIf:
      case NodeType::kWith:
      case NodeType::kRange: {
        // These three node types share the BranchNode layout, so one cast serves them all.
        // Recursion reaches the actions inside the blocks; else_list is null when there is no
        // {{else}}, as in the {{with .}} block.
        auto& b = static_cast<BranchNode&>(*n);
        AddHtmlEscaping(*b.list);
        if (b.else_list) AddHtmlEscaping(*b.else_list);
        break;
      }
      // A template call is left alone: the called body, such as item, is a separate tree that the
      // caller walks too.
      default:
        break;
    }
  }
}

void BM_ExecutePage(benchmark::State& state) {
  ParseResult parsed = Parse("index.html", kPage);
  if (parsed.error) {
    state.SkipWithError(parsed.error.Text().c_str());
    return;
  }
  for (auto& [name, tree] : parsed.trees) AddHtmlEscaping(*tree.root);
  const Tree& page = parsed.trees.at("index.html");
  // The lookup returns pointers into the map of parsed, so parsed must outlive every Execute; an
  // unknown name gives null.
  BodyLookup lookup = [&parsed](std::string_view name) -> const Tree* {
    auto it = parsed.trees.find(name);
    return it == parsed.trees.end() ? nullptr : &it->second;
  };
  std::string out;
  // Reserved before the loop so that growth of the output is not counted, as long as the page fits
  // in 4096 bytes.
  out.reserve(4096);
  long allocations = 0;
  for (auto _ : state) {
    out.clear();
    long before = g_allocations.load(std::memory_order_relaxed);
    Error e = Execute(out, page, Value::Page(), lookup);
    allocations += g_allocations.load(std::memory_order_relaxed) - before;
    if (e) {
      state.SkipWithError(e.Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  // The average is worked out here, so the counter needs no averaging flag: 3000 allocations in
  // 1000 passes show as 3.
  state.counters["allocs_per_exec"] = benchmark::Counter(static_cast<double>(allocations) /
                                                         static_cast<double>(state.iterations()));
  state.counters["output_bytes"] = static_cast<double>(out.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_ExecutePage);

}  // namespace
}  // namespace vellum::pagetemplate
