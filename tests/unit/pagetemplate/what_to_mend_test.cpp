/*
 * Checks that a broken template leads to an error naming the right place, the right stage and a
 * usable hint. FirstFailure loads one text as a file and renders it, stopping at the first error,
 * and the table pairs such texts with the expected place and the start of the WhatToMend line. The
 * main test takes the TemplateError out of the error and also compares its stage and line with the
 * wording of the message itself. Errors that carry no place are tested apart, with hand-made
 * messages.
 */
#include "pagetemplate/what_to_mend.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "pagetemplate/exec/value.hpp"
#include "pagetemplate/template_set.hpp"

namespace vellum::pagetemplate {
namespace {

// The error that loading `text` as views/index.html and rendering index gives, as vellum
// meets it: at start for a parse error, at the first request otherwise.
Error FirstFailure(std::string_view text) {
  // A new set for each call keeps the rows apart, since nearly all of them define a template
  // called index.
  TemplateSet set;
  // An Error converts to true when it holds a failure, so a text that does not parse is returned
  // here and never gets rendered.
  if (Error err = set.AddFile("index.html", text)) return err;
  std::string out;
  // Errors of escaping and of running both come out of this call. What was written to out before
  // the failure is dropped, and if nothing fails the returned Error is false, which the caller's
  // assertion reports.
  return set.ExecuteNamed(out, "index", Value::Page());
}

struct Case {
  std::string_view text;
  // Written as file:line:column, with lines counted from 1 and columns from 0. The text {{define
  // "index"}} fills columns 0 to 17, so an action right behind it begins at 18 and its first word
  // at 20, as in the {{foo}} row.
  std::string_view place;  // where the failure was found
  std::string_view mend;   // the start of the line saying what to mend
};

// One row per kind of failure: the place must be the one the message names (its line, and
// a column at the offending token), and the mend line must say what is open and where.
const Case kCases[] = {
    // Parsing.
    {"{{define \"index\"}}\n<p>{{\"a\" |\nprintf \"%s\"\n", "views/index.html:4:0",
     "the action {{\"a\" | that begins at views/index.html:2:3 has no closing }}"},
    {"{{define \"index\"}}x{{end}}\n{{end}}", "views/index.html:2:0",
     "this {{end}} closes nothing"},
    {"{{define \"index\"}}{{else}}{{end}}", "views/index.html:1:24",
     "this {{else}} belongs to no {{if}}"},
    {"{{define \"index\"}}\n  {{range 1}}\n", "views/index.html:3:0",
     "the {{range}} at views/index.html:2:2 has no {{end}}"},
    {"{{define \"index\"}}{{if 1}}a{{else if 0}}b{{else}}c", "views/index.html:1:50",
     "the {{if}} at views/index.html:1:18 has no {{end}}"},
    {"{{define \"index\"}}{{with 1}}{{block \"b\" .}}x{{end}}", "views/index.html:1:51",
     "the {{with}} at views/index.html:1:18 has no {{end}}"},
    {"{{define \"index\"}}{{block \"b\" .}}x", "views/index.html:1:34",
     "the {{block}} at views/index.html:1:18 has no {{end}}"},
    {"a\n{{define \"index\"}}x", "views/index.html:2:19",
     "the {{define}} at views/index.html:2:0 has no {{end}}"},
    {"{{define \"index\"}}{{if 1}}{{else}}{{else}}{{end}}{{end}}", "views/index.html:1:34",
     "a construct takes one {{else}}"},
    {"{{define \"index\"}}{{foo}}{{end}}", "views/index.html:1:20",
     "a site has only the nineteen built-in functions"},
    {"{{define \"index\"}}{{$x}}{{end}}", "views/index.html:1:20", "declare the variable"},
    {"{{define \"index\"}}{{\"open}}{{end}}", "views/index.html:1:20",
     "close the quote of the string or character constant that the action at "
     "views/index.html:1:18 opens"},
    {"{{define \"index\"}}{{/* x */ }}{{end}}", "views/index.html:1:20",
     "a comment must end with */ right before }}"},
    {"{{define \"index\"}}{{/* x", "views/index.html:1:20", "the comment has no closing */}}"},
    {"{{define \"index\"}}a{{end}}{{define \"index\"}}b{{end}}", "views/index.html:1:50",
     "a file may give a name one non-empty body"},
    // Escaping: the HTML went wrong where the page last left HTML text.
    {"{{define \"index\"}}\n<p>\n  <a href=\"x\"\n{{end}}", "views/index.html:3:2",
     "the tag that begins at views/index.html:3:2 is never closed: end it with >."},
    {"{{define \"index\"}}<p title=\"x>{{end}}", "views/index.html:1:18",
     "an attribute value of the tag that begins at views/index.html:1:18 has no closing quote"},
    {"{{define \"index\"}}<!-- x{{end}}", "views/index.html:1:18",
     "the HTML comment that begins at views/index.html:1:18 is never closed"},
    {"{{define \"index\"}}<p>x</p><script>var s = \"\\</script>{{end}}", "views/index.html:1:26",
     "the <script> element that begins at views/index.html:1:26 is never closed"},
    {"{{define \"index\"}}<style>p { color: red{{end}}", "views/index.html:1:18",
     "the <style> element that begins at views/index.html:1:18 is never closed"},
    {"{{define \"index\"}}<title>x{{end}}", "views/index.html:1:18",
     "the <title> element that begins at views/index.html:1:18 is never closed: end it with "
     "</title>."},
    {"{{define \"index\"}}<p>\n<textarea>x{{end}}", "views/index.html:2:0",
     "the <textarea> element that begins at views/index.html:2:0 is never closed: end it with "
     "</textarea>."},
    {"{{define \"index\"}}{{template \"p\"}}{{end}}{{define \"p\"}}\n<a{{end}}",
     "views/index.html:2:0", "the tag that begins at views/index.html:2:0 is never closed"},
    {"{{define \"index\"}}<p>\n<a href=x\"y>t</a>{{end}}", "views/index.html:2:8",
     "quote the attribute's value"},
    {"{{define \"index\"}}<a b\"c>{{end}}", "views/index.html:1:20",
     "an attribute name cannot hold a quote or <"},
    {"{{define \"index\"}}{{if .}}<a href=\"{{else}}<b>{{end}}\">{{end}}", "views/index.html:1:20",
     "both branches of this construct must end"},
    {"{{define \"index\"}}<a href=\"{{if .}}/a{{else}}/b?{{end}}{{\"x\"}}\">x</a>{{end}}",
     "views/index.html:1:57", "the branches before this value end one in the URL's path"},
    {"{{define \"index\"}}{{template \"nav\"}}{{end}}", "views/index.html:1:20",
     "no file of views/ defines that template: add {{define \"nav\"}}...{{end}}"},
    {"{{define \"index\"}}{{\"x\" | urlquery | html}}{{end}}", "views/index.html:1:20",
     "vellum escapes every value for its place by itself"},
    // Running.
    {"{{define \"index\"}}\n  {{.Title}}{{end}}", "views/index.html:2:4",
     "the page record has no fields"},
    {"{{define \"index\"}}{{range .}}{{end}}{{end}}", "views/index.html:1:26",
     "the page record holds no list: call a partial once per item"},
};

TEST(WhatToMendTest, EachKindOfFailureSaysWhereAndWhat) {
  for (const Case& c : kCases) {
    const Error err = FirstFailure(c.text);
    // A row that renders without error ends the whole test here, and the rows after it are not
    // run.
    ASSERT_TRUE(err) << c.text;
    const auto* e = err.As<TemplateError>();
    // The pointer is null when the error is of another type, so this has to be an assertion: the
    // checks below read through it.
    ASSERT_NE(e, nullptr) << err.Text();
    EXPECT_EQ(PlaceText(e->place), c.place) << err.Text();
    const bool executing = err.Text().find(": executing \"") != std::string::npos;
    // The expected stage is worked out from the message, so the rows need no column for it. The
    // "pagetemplate:" prefix is tested first and decides alone; after that the word executing
    // marks a run-time error, and whatever remains must come from parsing.
    const auto stage = err.Text().starts_with("pagetemplate:") ? TemplateError::Stage::kEscape
                       : executing                             ? TemplateError::Stage::kExecute
                                                               : TemplateError::Stage::kParse;
    EXPECT_EQ(e->stage, stage) << err.Text();
    // Only the beginning is compared, so the hint may go on with further advice without breaking a
    // row.
    EXPECT_TRUE(WhatToMend(err).starts_with(c.mend)) << err.Text() << "\n" << WhatToMend(err);
    // A message that names a line names the line of the place.
    const std::string text = err.Text();
    const std::size_t at = text.find("index.html:");
    // A file name found at position 20 or later is passed over, as is a message that does not name
    // the file at all.
    if (at != std::string::npos && at < 20) {
      const std::string line = std::to_string(e->place.location().line);
      EXPECT_EQ(text.substr(at + 11, line.size() + 1), line + ":") << text;
    }
  }
}

// An empty error and one that has nothing to do with templates both give an empty hint, so a
// caller can tell from the empty text that there is nothing to add.
TEST(WhatToMendTest, ErrorsWithoutAPlace) {
  EXPECT_EQ(WhatToMend(Error()), "");
  EXPECT_EQ(WhatToMend(Error::Message("open views/a.html: permission denied")), "");
  // This error is made from text alone, yet it gets the same advice as the row with the missing
  // nav template.
  EXPECT_TRUE(WhatToMend(Error::Message("pagetemplate: \"index\" is undefined"))
                  .starts_with("no file of views/ defines that template"));
  // A place that was never filled in prints as nothing, not as a file name with zeros.
  EXPECT_EQ(PlaceText(SourcePlace{}), "");
}

}  // namespace
}  // namespace vellum::pagetemplate
