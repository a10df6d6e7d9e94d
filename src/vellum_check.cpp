// vellum-check's entry point: checks a site's templates as vellum would load, escape and
// render them, without serving anything.
#include <cstdio>
#include <string_view>

#include "check/site_check.hpp"

namespace {

constexpr std::string_view kUsage =
    "usage: vellum-check [DIR]\n"
    "Checks the site in DIR (default: the working directory) as vellum would start it: loads\n"
    "views/*.html, escapes the template index with every template it calls and renders it\n"
    "once. Exit status 0 when the site has no failures, 1 otherwise.\n";

}  // namespace

int main(int argc, char** argv) {
  const std::string_view arg = argc == 2 ? argv[1] : "";
  if (arg == "-h" || arg == "--help") {
    std::fputs(kUsage.data(), stdout);
    return 0;
  }
  if (argc > 2 || arg.starts_with('-')) {
    std::fputs(kUsage.data(), stderr);
    return 1;
  }
  return vellum::check::RunCheck(argc == 2 ? argv[1] : ".");
}
