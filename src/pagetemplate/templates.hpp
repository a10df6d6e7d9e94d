#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pagetemplate/exec/value.hpp"
#include "pagetemplate/template_set.hpp"
#include "text/error.hpp"

namespace vellum::pagetemplate {

/// The program's page renderer: the template set loaded from "views/*.html" at start-up,
/// owned for the life of the process.
class Templates {
 public:
  explicit Templates(std::unique_ptr<TemplateSet> set) : templates(std::move(set)) {}

  /// Executes `name` with `data`, appending the page to `out`; returns exactly what
  /// TemplateSet::ExecuteNamed returns.
  Error Render(std::string& out, std::string_view name, const Value& data) {
    return templates->ExecuteNamed(out, name, data);
  }

  std::unique_ptr<TemplateSet> templates;
};

/// Loads "views/*.html" (relative to the working directory). Never returns a failure: when
/// loading fails it writes "panic: " and the error's text, a blank line, the stack of the
/// calling thread by function names and a line saying what to mend to standard error, and
/// ends the process with status 2.
std::unique_ptr<Templates> NewTemplates();

/// NewTemplates over another pattern (for tests and tools).
std::unique_ptr<Templates> NewTemplatesMatching(std::string_view pattern);

}  // namespace vellum::pagetemplate
