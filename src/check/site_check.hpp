#pragma once

#include <string>
#include <vector>

#include "check/failure_report.hpp"

namespace vellum::check {

/// What checking a site found.
struct CheckResult {
  std::vector<SiteFailure> failures;  // in the order vellum would meet them
  std::size_t page_bytes = 0;         // the size of the index page, when it rendered
};

/// Checks the site in the working directory as vellum would start it: loads views/*.html
/// with vellum's own loading code (going on past a file that fails, to report every one),
/// then, when all loaded, escapes the template index with everything it calls and renders it
/// once with the empty page record, as the first GET / does.
CheckResult CheckSite();

/// Runs the check in `dir` (it becomes the working directory), writes every failure to
/// standard output (or one OK line), and returns the exit status: 0 for a site without
/// failures, 1 otherwise.
int RunCheck(const std::string& dir);

}  // namespace vellum::check
