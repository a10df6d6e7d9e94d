/*
 * Writes small template files into a temporary site directory, loads them through TemplateSet and
 * checks the merged set, its output and its exact error texts. Most tests go through Write and
 * then LoadAndRun, which loads the files anew and executes one template. Others keep a single
 * LoadResult, because they check what an earlier execution leaves behind in the set. Loading
 * parses and merges the files, while escaping failures surface when a template is executed. The
 * working directory is shared by the whole process, so SetUp changes it and TearDown puts it back.
 */
#include "pagetemplate/template_set.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pagetemplate/templates.hpp"

namespace vellum::pagetemplate {
namespace {

namespace fs = std::filesystem;

// Each test runs in a fresh site directory of its own, made the working directory, since
// loading reads "views/..." relative to it.
class TemplateSetTest : public ::testing::Test {
 protected:
  // mkdtemp overwrites the X's in place, so the name must be a writable array. The old working
  // directory is saved before the change so that TearDown can return to it.
  void SetUp() override {
    char tmpl[] = "/tmp/vellum-views-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  // Leaves the directory before deleting it. The permissions are restored first because
  // ReadFailures takes them away from a file. The error_code overloads matter for tests that never
  // create "views": the iterator then equals the end iterator instead of throwing.
  void TearDown() override {
    fs::current_path(old_);
    std::error_code ec;
    fs::permissions(dir_ / "views", fs::perms::owner_all, ec);
    for (const auto& e : fs::directory_iterator(dir_ / "views", ec)) {
      fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(dir_, ec);
  }
  // Opening the stream truncates, so a second Write to the same name replaces the file. The stream
  // is a temporary that closes at the end of the statement, so the bytes are in the file before a
  // load reads it.
  void Write(const std::string& name, const std::string& text) {
    fs::create_directories("views");
    std::ofstream("views/" + name, std::ios::binary) << text;
  }
  // The set's outcome: the load error, or the output (or error) of executing `name`.
  std::string LoadAndRun(const std::string& name = "index") {
    // Loads afresh on each call, so a test may change files between calls and sees no state of an
    // earlier set.
    LoadResult r = TemplateSet::LoadMatching("views/*.html");
    if (r.error) return "load: " + r.error.Text();
    std::string out;
    if (Error err = r.set->ExecuteNamed(out, name, Value::Page())) return "run: " + err.Text();
    return out;
  }

  fs::path dir_;
  fs::path old_;
};

TEST_F(TemplateSetTest, NoMatchingFile) {
  const std::string want = "load: pagetemplate: pattern matches no files: `views/*.html`";
  EXPECT_EQ(LoadAndRun(), want);  // no views directory
  fs::create_directories("views");
  EXPECT_EQ(LoadAndRun(), want);  // an empty one
  // None of these names fits: the suffix is matched with case, ".htm" is too short, and "*.html"
  // must cover the whole name, which ".bak" prevents.
  Write("INDEX.HTML", "x");
  Write("index.htm", "x");
  Write("a.html.bak", "x");
  EXPECT_EQ(LoadAndRun(), want);
}

TEST_F(TemplateSetTest, FilesAreReadInByteOrderAndMerged) {
  // The files are created out of order to show that the order of reading comes from the names, not
  // from creation. By bytes it is "B.html", "a.html", "b.html".
  Write("b.html", "{{define \"index\"}}from b{{end}}");
  Write("a.html", "{{define \"index\"}}from a{{end}}");
  Write("B.html", "{{define \"other\"}}B{{end}}");
  LoadResult r = TemplateSet::LoadMatching("views/*.html");
  ASSERT_FALSE(r.error) << r.error.Text();
  EXPECT_EQ(r.set->name(), "B.html");  // "B" sorts before "a"
  for (const char* n : {"B.html", "a.html", "b.html", "index", "other"}) {
    EXPECT_NE(r.set->Find(n), nullptr) << n;
  }
  // parse_name tells which file supplied the body that won: "b.html" is read after "a.html", so
  // its "index" replaces the earlier one.
  EXPECT_EQ(r.set->Find("index")->parse_name, "b.html");
  EXPECT_EQ(LoadAndRun(), "from b");
}

TEST_F(TemplateSetTest, EmptyBodiesNeverReplaceOnes) {
  struct Case {
    std::string later;
    std::string want;
  };
  // Blanks alone or a comment alone count as an empty body, so "from a" survives. An action that
  // prints "b" makes the body non-empty, and it replaces the earlier one.
  const Case kCases[] = {
      {"{{define \"index\"}}  \n{{end}}", "from a"},
      {"{{define \"index\"}}{{/* nothing */}}{{end}}", "from a"},
      {"{{define \"index\"}}{{\"b\"}}{{end}}", "b"},
  };
  for (const auto& c : kCases) {
    Write("a.html", "{{define \"index\"}}from a{{end}}");
    Write("b.html", c.later);
    EXPECT_EQ(LoadAndRun(), c.want) << c.later;
  }
  // An empty body arriving first is replaced by a later non-empty one.
  Write("a.html", "{{define \"index\"}} {{end}}");
  Write("b.html", "{{define \"index\"}}b{{end}}");
  EXPECT_EQ(LoadAndRun(), "b");
}

// The "*" may match nothing, and a leading dot gets no special treatment, unlike in a shell.
TEST_F(TemplateSetTest, AFileNamedDotHtmlIsRead) {
  Write(".html", "{{define \"index\"}}dot{{end}}");
  LoadResult r = TemplateSet::LoadMatching("views/*.html");
  ASSERT_FALSE(r.error);
  EXPECT_NE(r.set->Find(".html"), nullptr);
  EXPECT_EQ(LoadAndRun(), "dot");
}

// Each broken entry is removed before the next one is made, so a load meets one failure at a time.
// The readable "a.html" stays and sorts first except before none of the broken names, so the error
// comes after a good file.
TEST_F(TemplateSetTest, ReadFailures) {
  Write("a.html", "x");
  fs::create_directory("views/old.html");
  // A directory can be opened for reading and fails at the read itself, hence "read" here and
  // "open" in the two errors below.
  EXPECT_EQ(LoadAndRun(), "load: read views/old.html: is a directory");
  fs::remove("views/old.html");
  // A dangling link still matches by its name, so it is an error rather than a file that is passed
  // over.
  fs::create_symlink("missing", "views/gone.html");
  EXPECT_EQ(LoadAndRun(), "load: open views/gone.html: no such file or directory");
  fs::remove("views/gone.html");
  Write("secret.html", "x");
  fs::permissions("views/secret.html", fs::perms::none);
  if (::geteuid() != 0) {  // root reads it anyway
    EXPECT_EQ(LoadAndRun(), "load: open views/secret.html: permission denied");
  }
}

TEST_F(TemplateSetTest, ParseErrorsStopLoading) {
  Write("a.html", "ok");
  Write("index.html", "x\n{{define \"index\"}}y");
  EXPECT_EQ(LoadAndRun(), "load: template: index.html:2: unexpected EOF");
  Write("index.html", "{{define \"index\"}}1{{end}}\n{{define \"index\"}}2\n{{end}}");
  EXPECT_EQ(LoadAndRun(),
            "load: template: index.html:3: template: multiple definition of template \"index\"");
}

TEST_F(TemplateSetTest, Execution) {
  Write("a.html",
        "{{define \"index\"}}<p>{{.}}</p>{{template \"row\" \"<b>\"}}{{end}}"
        "{{define \"row\"}}[{{.}}]{{end}}"
        "{{define \"title\"}}{{.Title}}{{end}}");
  EXPECT_EQ(LoadAndRun(), "<p>{}</p>[&lt;b&gt;]");
  // 111 is the zero-based byte offset of ".Title" in its line: 109 bytes come before the action,
  // and its opening braces take 2 more.
  EXPECT_EQ(LoadAndRun("title"),
            "run: template: a.html:1:111: executing \"title\" at <.Title>: "
            "can't evaluate field Title in type main.Page");
  EXPECT_EQ(LoadAndRun("nope"), "run: pagetemplate: \"nope\" is undefined");
  EXPECT_EQ(LoadAndRun("$vellum_x"), "run: pagetemplate: \"$vellum_x\" is undefined");
}

TEST_F(TemplateSetTest, AnEscapingFailureIsKeptForEveryLaterCall) {
  // The body ends inside an open attribute value, which contextual escaping rejects. It still
  // parses, so loading succeeds and the failure comes from the execution.
  Write("a.html", "{{define \"index\"}}<a href=\"{{.}}{{end}}");
  LoadResult r = TemplateSet::LoadMatching("views/*.html");
  ASSERT_FALSE(r.error);
  std::string out;
  Error first = r.set->ExecuteNamed(out, "index", Value::Page());
  ASSERT_TRUE(first);
  EXPECT_EQ(first.Text().rfind("pagetemplate:", 0), 0u) << first.Text();
  // Escaping fails before any text is written, so the output stays empty.
  EXPECT_EQ(out, "");
  Error again = r.set->ExecuteNamed(out, "index", Value::Page());
  EXPECT_EQ(again.Text(), first.Text());
  EXPECT_EQ(out, "");
}

TEST_F(TemplateSetTest, ACallFindsItsTargetAsTheTableHoldsItWhenItRuns) {
  // "b" escapes inside "index" (which closes the attribute), but not on its own: its failure
  // drops its body, and the call in "index" finds none from then on.
  Write("a.html",
        "{{define \"index\"}}<a>{{template \"b\"}}\">x</a>{{end}}"
        "{{define \"b\"}}<a href=\"{{\"&\"}}{{end}}");
  LoadResult r = TemplateSet::LoadMatching("views/*.html");
  ASSERT_FALSE(r.error);
  // The three runs share one set, so what the second does to "b" is visible to the third. Each run
  // has its own output string.
  std::vector<std::string> runs;
  for (std::string_view name : {"index", "b", "index"}) {
    std::string out;
    Error err = r.set->ExecuteNamed(out, name, Value::Page());
    runs.push_back(out + "|" + err.Text());
  }
  EXPECT_EQ(runs[0], "<a><a href=\"&amp;\">x</a>|");
  EXPECT_EQ(runs[1].rfind("|pagetemplate:", 0), 0u) << runs[1];
  // The "<a>" written before the failing call stays in the output. Column 23 is 18 bytes of
  // define, 3 of "<a>" and 2 opening braces.
  EXPECT_EQ(runs[2],
            "<a>|template: a.html:1:23: executing \"index\" at <{{template \"b\"}}>: "
            "no such template \"b\"");
}

TEST_F(TemplateSetTest, ManyThreadsExecuteOneSet) {
  // "t" is called from a quoted attribute and from element text, so one template is needed in two
  // escaping contexts. Nothing executes the set before the threads start, so their first
  // executions can overlap.
  Write("a.html",
        "{{define \"index\"}}<a title=\"{{template \"t\" .}}\">{{template \"t\" .}}</a>{{end}}"
        "{{define \"t\"}}{{\"it's\"}}{{end}}");
  LoadResult r = TemplateSet::LoadMatching("views/*.html");
  ASSERT_FALSE(r.error);
  std::vector<std::string> outs(8);
  std::vector<std::thread> threads;
  // The vector has its full size before any thread starts, so the references stay valid, and each
  // thread writes to its own element. The main thread reads them after the joins.
  for (auto& out : outs) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        std::string page;
        if (Error err = r.set->ExecuteNamed(page, "index", Value::Page())) page = err.Text();
        out = page;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& out : outs) EXPECT_EQ(out, outs[0]);
  EXPECT_EQ(outs[0], "<a title=\"it&#39;s\">it&#39;s</a>");
}

TEST_F(TemplateSetTest, NewTemplatesStopsTheProcessOnFailure) {
  // EXPECT_EXIT runs the call in a child process, so the exit with code 2 does not end the test.
  // The pattern is a regular expression, hence the escaped star and dot.
  EXPECT_EXIT(NewTemplates(), ::testing::ExitedWithCode(2),
              "^panic: pagetemplate: pattern matches no files: `views/\\*\\.html`\n\n");
  Write("index.html", "{{define \"index\"}}");
  EXPECT_EXIT(NewTemplates(), ::testing::ExitedWithCode(2),
              "^panic: template: index.html:1: unexpected EOF\n\n");
  Write("index.html", "{{define \"index\"}}x{{end}}");
  auto t = NewTemplates();
  std::string out;
  EXPECT_FALSE(t->Render(out, "index", Value::Page()));
  EXPECT_EQ(out, "x");
}

}  // namespace
}  // namespace vellum::pagetemplate
