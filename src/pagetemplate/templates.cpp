#include "pagetemplate/templates.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "pagetemplate/what_to_mend.hpp"
#include "text/stack_trace.hpp"

namespace vellum::pagetemplate {
namespace {

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    // write may take only part of the text, so the rest is offered again; an error ends the
    // attempt, as there is nowhere left to report it.
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

std::string WorkingDirectory() {
  char buf[4096];
  // A path that does not fit the buffer makes getcwd fail, and "." stands in for it.
  return ::getcwd(buf, sizeof buf) != nullptr ? std::string(buf) : std::string(".");
}

// One line for the person who started vellum in the wrong place or with a broken site.
std::string WhatToDo(const LoadResult& r) {
  switch (r.failure) {
    case LoadResult::Failure::kNoMatch:
      return "vellum serves the site in its working directory, " + WorkingDirectory() +
             ", which must hold the page templates as views/*.html: start vellum in the site "
             "directory.";
    case LoadResult::Failure::kUnreadable:
      return "vellum reads every entry of views/ whose name ends in .html as a page template: "
             "make the one named above a readable file, or rename it.";
    case LoadResult::Failure::kParse:
      return WhatToMend(r.error);
    case LoadResult::Failure::kNone:
      break;
  }
  return {};
}

// Start-up cannot go on without its pages: report, show where, say what to do, and stop
// with status 2.
[[noreturn]] void Panic(const LoadResult& r) {
  std::string report = "panic: " + r.error.Text() + "\n\nthread " + std::to_string(::gettid()) +
                       " [loading templates]:\n" + text::StackTrace(1);
  const std::string hint = WhatToDo(r);
  if (!hint.empty()) report += "\n" + hint + "\n";
  WriteAll(STDERR_FILENO, report);
  std::_Exit(2);
}

}  // namespace

std::unique_ptr<Templates> NewTemplatesMatching(std::string_view pattern) {
  LoadResult r = TemplateSet::LoadMatching(pattern);
  if (r.error) Panic(r);
  // Without an error the set is never null, since LoadMatching sets both outcomes apart.
  return std::make_unique<Templates>(std::move(r.set));
}

std::unique_ptr<Templates> NewTemplates() { return NewTemplatesMatching("views/*.html"); }

}  // namespace vellum::pagetemplate
