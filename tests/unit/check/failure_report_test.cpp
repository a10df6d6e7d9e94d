#include "check/failure_report.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace vellum::check {
namespace {

TEST(FailureReportTest, SourceLineHoldsThePosition) {
  struct Case {
    std::string_view source;
    std::size_t pos;
    std::string_view want;
  };
  const Case kCases[] = {
      {"abc", 1, "abc"},     {"a\nbc\nd", 2, "bc"},
      {"a\nbc\nd", 4, "bc"},  // the line feed belongs to the line it ends
      {"a\nbc\n", 5, ""},     // the end, after a final line feed
      {"a\r\nb", 0, "a"},     // a carriage return before the line feed is left out
      {"a\nbc", 99, "bc"},    // past the end counts as the end
  };
  for (const auto& c : kCases) EXPECT_EQ(SourceLine(c.source, c.pos), c.want) << c.pos;
}

TEST(FailureReportTest, CaretLinesUpUnderTheColumn) {
  struct Case {
    std::string_view line;
    std::size_t column;
    std::string_view want;
  };
  const Case kCases[] = {
      {"abc", 0, "^"},
      {"abc", 2, "  ^"},
      {"\t\tx", 2, "\t\t^"},                // tabs stay tabs
      {"\xc3\xa9t\xc3\xa9 x", 6, "    ^"},  // a character of two bytes takes one place
      {"ab", 5, "  ^"},                     // past the end of the line: at its end
  };
  for (const auto& c : kCases) EXPECT_EQ(CaretLine(c.line, c.column), c.want) << c.line;
}

TEST(FailureReportTest, LongLinesAreCutAroundTheColumn) {
  const std::string long_line = std::string(200, 'a') + "<b" + std::string(200, 'c');
  struct Case {
    std::string line;
    std::size_t column;
    std::string want_text;
    std::size_t want_column;
  };
  const Case kCases[] = {
      {"short", 2, "short", 2},
      {long_line, 200, "..." + std::string(60, 'a') + "<b" + std::string(58, 'c') + "...", 63},
      {long_line, 3, std::string(120, 'a') + "...", 3},
      {long_line, 402, "..." + std::string(120, 'c'), 123},
      // A cut never splits a character of several bytes.
      {std::string(59, 'a') + "\xc3\xa9" + std::string(200, 'b'), 180,
       "..." + std::string(120, 'b') + "...", 63},
  };
  for (const auto& c : kCases) {
    const Excerpt e = ExcerptAround(c.line, c.column);
    EXPECT_EQ(e.text, c.want_text) << c.column;
    EXPECT_EQ(e.column, c.want_column) << c.column;
  }
}

TEST(FailureReportTest, FormatsPlaceSourceCaretAndMend) {
  SiteFailure f;
  f.message = "template: index.html:2: unexpected {{end}}";
  f.place = {"index.html", std::make_shared<const std::string>("x\n  {{end}}\n"), 4};
  f.mend = "remove it.";
  EXPECT_EQ(FormatFailure(f),
            "views/index.html:2:2: template: index.html:2: unexpected {{end}}\n"
            "  {{end}}\n"
            "  ^\n"
            "remove it.\n");

  SiteFailure g;
  g.message = "read views/old.html: is a directory";
  g.where = "views/old.html";
  g.mend = "rename it.";
  EXPECT_EQ(FormatFailure(g), "views/old.html: read views/old.html: is a directory\nrename it.\n");
}

}  // namespace
}  // namespace vellum::check
