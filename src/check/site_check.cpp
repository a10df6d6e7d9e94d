/*
 * Checks the page templates of a site and prints what is wrong with them. RunCheck enters the
 * site's directory first, because CheckSite loads by a path relative to it. CheckSite renders
 * index only when loading gave no error. FromLoad and FromError turn errors into SiteFailure
 * records, which RunCheck prints through FormatFailure; a single record is enough for exit status
 * 1.
 */
#include "check/site_check.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "pagetemplate/exec/value.hpp"
#include "pagetemplate/template_set.hpp"
#include "pagetemplate/templates.hpp"
#include "pagetemplate/what_to_mend.hpp"
#include "text/system_error.hpp"

namespace vellum::check {
namespace {

using pagetemplate::LoadResult;

// "views/old.html" out of "read views/old.html: is a directory".
std::string PathOf(const std::string& message) {
  // The path runs from the first space to the first ": " after it, so blanks in a name survive:
  // "read views/a b.html: is a directory" gives "views/a b.html".
  const std::size_t space = message.find(' ');
  const std::size_t colon = message.find(": ", space);
  if (space == std::string::npos || colon == std::string::npos) return "views";
  return message.substr(space + 1, colon - space - 1);
}

SiteFailure FromError(const Error& err) {
  SiteFailure f;
  f.message = err.Text();
  f.where = "views";
  // Only a TemplateError fills in the place here; for another error the report has `where` to name
  // instead.
  if (const auto* e = err.As<pagetemplate::TemplateError>()) f.place = e->place;
  f.mend = pagetemplate::WhatToMend(err);
  return f;
}

SiteFailure FromLoad(LoadResult::Failure failure, const Error& err) {
  switch (failure) {
    case LoadResult::Failure::kNoMatch: {
      SiteFailure f;
      f.message = err.Text();
      f.where = "views";
      f.mend =
          "the page templates of a site are its files views/*.html: name the site's "
          "directory (vellum-check DIR), or add views/index.html there.";
      return f;
    }
    case LoadResult::Failure::kUnreadable: {
      SiteFailure f;
      f.message = err.Text();
      f.where = PathOf(f.message);
      f.mend =
          "vellum reads every entry of views/ whose name ends in .html as a page template: "
          "make this one a file that vellum's user may read, or rename it.";
      return f;
    }
    case LoadResult::Failure::kParse:
    case LoadResult::Failure::kNone:
      break;
  }
  return FromError(err);
}

}  // namespace

CheckResult CheckSite() {
  CheckResult result;
  LoadResult loaded =
      pagetemplate::TemplateSet::LoadMatching("views/*.html", pagetemplate::LoadMode::kEveryFile);
  // `error` comes before the entries of `later`, which keeps the report in loading order.
  // Rendering is skipped then, as index may call a template that failed to load.
  if (loaded.error) {
    result.failures.push_back(FromLoad(loaded.failure, loaded.error));
    for (const auto& later : loaded.later) {
      result.failures.push_back(FromLoad(later.failure, later.error));
    }
    return result;
  }
  pagetemplate::Templates templates(std::move(loaded.set));
  std::string page;
  if (Error err = templates.Render(page, "index", pagetemplate::Value::Page())) {
    result.failures.push_back(FromError(err));
    return result;
  }
  result.page_bytes = page.size();
  return result;
}

int RunCheck(const std::string& dir) {
  if (::chdir(dir.c_str()) != 0) {
    std::printf("vellum-check: %s: %s\n", dir.c_str(), text::SystemErrorText(errno).c_str());
    return 1;
  }
  const CheckResult r = CheckSite();
  bool first = true;
  for (const SiteFailure& f : r.failures) {
    if (!first) std::fputs("\n", stdout);
    first = false;
    // The text goes out through fputs because it quotes template source, in which printf would
    // take a "%" for a conversion.
    std::fputs(FormatFailure(f).c_str(), stdout);
  }
  if (!r.failures.empty()) {
    std::printf("\nvellum-check: %s: %zu failure%s\n", dir.c_str(), r.failures.size(),
                r.failures.size() == 1 ? "" : "s");
    return 1;
  }
  std::printf("vellum-check: %s: OK, index renders %zu bytes\n", dir.c_str(), r.page_bytes);
  return 0;
}

}  // namespace vellum::check
