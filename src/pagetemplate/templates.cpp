#include "pagetemplate/templates.hpp"

#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace vellum::pagetemplate {
namespace {

void WriteAll(int fd, std::string_view s) {
  while (!s.empty()) {
    const ssize_t n = ::write(fd, s.data(), s.size());
    if (n <= 0) return;
    s.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Start-up cannot go on without its pages: report, show where, and stop with status 2.
[[noreturn]] void Panic(const Error& err) {
  WriteAll(STDERR_FILENO, "panic: " + err.Text() + "\n\nthread " + std::to_string(::gettid()) +
                              " [loading templates]:\n");
  void* frames[64];
  const int count = ::backtrace(frames, 64);
  ::backtrace_symbols_fd(frames, count, STDERR_FILENO);
  std::_Exit(2);
}

}  // namespace

std::unique_ptr<Templates> NewTemplatesMatching(std::string_view pattern) {
  LoadResult r = TemplateSet::LoadMatching(pattern);
  if (r.error) Panic(r.error);
  return std::make_unique<Templates>(std::move(r.set));
}

std::unique_ptr<Templates> NewTemplates() { return NewTemplatesMatching("views/*.html"); }

}  // namespace vellum::pagetemplate
