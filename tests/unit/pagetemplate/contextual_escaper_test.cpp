#include "pagetemplate/escape/contextual_escaper.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "pagetemplate/exec/executor.hpp"
#include "pagetemplate/syntax/parser.hpp"

namespace vellum::pagetemplate {
namespace {

using Trees = std::map<std::string, Tree, std::less<>>;

// After a failure during execution both fields can be set, as the output then holds what was
// printed before the error. Failures in parsing or escaping leave the output empty.
struct Outcome {
  std::string output;  // the page, when escaping and execution succeeded
  std::string error;   // the first error's text otherwise
};

// Changes `trees`: the added escapers and copies stay in the map, so a second call with the same
// map starts from escaped templates. `name` has to be a key of the map once escaping has
// succeeded.
Outcome RunParsed(Trees& trees, std::string_view name) {
  if (Error e = EscapeTemplates(name, trees)) return {"", e.Text()};
  const auto it = trees.find(name);
  std::string out;
  // Reads the map by reference while the page runs, so it also finds the copies that escaping has
  // just added, such as "v$vellum_stateAttr_delimDoubleQuote". An unknown name gives a null
  // pointer.
  const BodyLookup lookup = [&trees](std::string_view n) -> const Tree* {
    const auto t = trees.find(n);
    return t == trees.end() ? nullptr : &t->second;
  };
  if (Error e = Execute(out, it->second, Value::Page(), lookup)) return {out, e.Text()};
  return {out, ""};
}

// Parses `text` as the file index.html and runs the template `name` defined there.
Outcome RunPage(std::string_view text, std::string_view name = "index.html") {
  // The text outside any define becomes the template called index.html, which is why that is the
  // default for `name` and why error messages carry it. A parse error is returned in the same
  // field as an escaping error.
  auto parsed = Parse("index.html", text);
  if (parsed.error) return {"", parsed.error.Text()};
  return RunParsed(parsed.trees, name);
}

// The data is the page record, which prints as {}, so the values under test are written into the
// templates as string or number constants.
struct PageCase {
  std::string_view input;
  std::string_view want;
};

TEST(ContextualEscaperTest, StepsByContext) {
  const PageCase kCases[] = {
      // HTML text and element content.
      {"{{\"<b>\"}}", "&lt;b&gt;"},
      {"{{\"a+b\"}}", "a&#43;b"},
      {"{{\"O'Reilly\"}}", "O&#39;Reilly"},
      {"{{.}}", "{}"},
      {"{{1e6}}", "1e&#43;06"},
      {"a < b <!DOCTYPE html><!-- gone -->c", "a &lt; b <!DOCTYPE html>c"},
      {"<title>{{\"<i>\"}}</title>", "<title>&lt;i&gt;</title>"},
      {"<textarea>{{\"</textarea>\"}}</textarea>", "<textarea>&lt;/textarea&gt;</textarea>"},
      // Attribute names and values.
      {"<a {{\"onclick\"}}=x>", "<a vellumFiltered=x>"},
      {"<a {{\"href\"}}=x>", "<a vellumFiltered=x>"},
      {"<a {{\"Title\"}}=x>", "<a title=x>"},
      {"<input {{\"\"}}>", "<input vellumFiltered>"},
      {"<a title=\"{{\"\\\"><script>\"}}\">", "<a title=\"&#34;&gt;&lt;script&gt;\">"},
      {"<a title='{{\"a+b\"}}'>", "<a title='a&#43;b'>"},
      {"<a title={{\"\"}}>", "<a title=vellumFiltered>"},
      {"<a title={{\"a b\"}}>", "<a title=a&#32;b>"},
      {"<a title=x{{\"a b\"}}>", "<a title=xa&#32;b>"},
      // URLs.
      {"<a href=\"{{\"data:text/html,x\"}}\">", "<a href=\"#vellumFiltered\">"},
      {"<a href=\"{{\"javascript:alert(1)\"}}\">", "<a href=\"#vellumFiltered\">"},
      {"<a href=\"{{\"/a b\"}}\">", "<a href=\"/a%20b\">"},
      {"<a href=\"{{\"http://x/?a=b&c\"}}\">", "<a href=\"http://x/?a=b&amp;c\">"},
      {"<a href=\"/search?q={{\"a b&c\"}}\">", "<a href=\"/search?q=a%20b%26c\">"},
      {"<a href=\"/p/{{\"a b&c\"}}\">", "<a href=\"/p/a%20b&amp;c\">"},
      {"<a href=\"/s?a=1&amp;b={{\"x y\"}}&c={{\"z\"}}\">", "<a href=\"/s?a=1&amp;b=x%20y&c=z\">"},
      {"<a href={{\"/a b\"}}>", "<a href=/a%20b>"},
      {"<img srcset=\"{{\"/a.png 2x, javascript:x 1x\"}}\">",
       "<img srcset=\"/a.png 2x,#vellumFiltered\">"},
      // Script.
      {"<script>var x = {{\"x\"}};</script>", "<script>var x = \"x\";</script>"},
      {"<script>var x = {{.}};</script>", "<script>var x = {};</script>"},
      {"<script>var x = {{42}};</script>", "<script>var x =  42 ;</script>"},
      {"<script>var x = {{\"</script>\"}};</script>",
       "<script>var x = \"\\u003c/script\\u003e\";</script>"},
      {"<script>var x = '{{\"</script>\"}}';</script>",
       "<script>var x = '\\u003c\\/script\\u003e';</script>"},
      {"<script>var x = \"{{\"a'b\"}}\";</script>", "<script>var x = \"a\\u0027b\";</script>"},
      // The text's "</script" is written "\x3C/script", which no value can make an end tag.
      {"<script>var x = `</script{{\">\"}}`;</script>",
       "<script>var x = `\\x3C/script\\u003e`;</script>"},
      {"<script>var x = `{{\"${y}\"}}`;</script>",
       "<script>var x = `\\u0024\\u007by\\u007d`;</script>"},
      {"<script>var x = /{{\"a.b\"}}/;</script>", "<script>var x = /a\\.b/;</script>"},
      {"<script>var x = /{{\"\"}}/;</script>", "<script>var x = /(?:)/;</script>"},
      // "-" is written so that a regular expression with the u or v flag takes it too.
      {"<script>var x = /{{\"a-b\"}}/u;</script>", "<script>var x = /a\\x2db/u;</script>"},
      {"<script>{{.}}/2</script>", "<script>{}/2</script>"},
      {"<script>// {{\"x\"}}\nf()</script>", "<script>\nf()</script>"},
      {"<a onclick=\"f({{\"a'\"}})\">", "<a onclick=\"f(&#34;a&#39;&#34;)\">"},
      {"<a onclick='f(\"{{\"a'\"}}\")'>", "<a onclick='f(\"a\\u0027\")'>"},
      {"<a onclick=\"/* {{\"x\"}} */\">", "<a onclick=\"/*  */\">"},
      {"<script type=\"text/template\">{{\"<b>\"}}</script>",
       "<script type=\"text/template\">&lt;b&gt;</script>"},
      {"<script type=\"{{\"text/template\"}}\">{{\"<b>\"}}</script>",
       "<script type=\"text/template\">\"\\u003cb\\u003e\"</script>"},
      // Style.
      {"<a style=\"color: {{\"red\"}}\">", "<a style=\"color: red\">"},
      {"<a style=\"color: {{\"expression(alert(1))\"}}\">", "<a style=\"color: vellumFiltered\">"},
      {"<style>p { color: {{\"red;}\"}} }</style>", "<style>p { color: vellumFiltered }</style>"},
      {"<style>p { font: '{{\"a'b\"}}' }</style>", "<style>p { font: 'a\\27 b' }</style>"},
      {"<a style=\"background: url({{\"javascript:x\"}})\">",
       "<a style=\"background: url(#vellumFiltered)\">"},
      {"<a style=\"background: url('/i?{{\"a b\"}}')\">",
       "<a style=\"background: url('/i?a%20b')\">"},
      {"<style>/* {{\"x\"}} */p{}</style>", "<style> p{}</style>"},
      // Comments.
      {"<!-- {{\"x\"}} -->y", "y"},
      // Built-in escapers merge when last.
      {"{{\"a+b\" | html}}", "a+b"},
      {"{{html \"<\" 1 2}}", "&lt;1 2"},
      {"<a title=\"{{\"<\" | html}}\">", "<a title=\"&lt;\">"},
      {"<a href=\"/?q={{\"a b\" | urlquery}}\">", "<a href=\"/?q=a&#43;b\">"},
      {"<a href=/?{{\"a b\" | urlquery}}>", "<a href=/?a&#43;b>"},
      {"<a href=\"{{\"a b\" | urlquery}}\">", "<a href=\"a&#43;b\">"},
      {"{{\"<\" | urlquery}}", "%3C"},
      // After an unfinished character reference in a value, a value prints as it is where a
      // completed reference is only text (an ordinary value, a query or fragment)...
      {"<p title=\"AT&{{\"T\"}}\">", "<p title=\"AT&T\">"},
      {"<a title='x&#1{{.}}'>", "<a title='x&#1{}'>"},
      {"<a href=\"/s?{{\"a\"}}={{\"1\"}}&{{\"b\"}}={{\"2 3\"}}\">", "<a href=\"/s?a=1&b=2%203\">"},
      {"<a href=\"/s#x&{{\"lt;\"}}\">", "<a href=\"/s#x&lt%3b\">"},
      {"{{define \"v\"}}{{\"T\"}}{{end}}<p title=\"AT&{{template \"v\"}}\">", "<p title=\"AT&T\">"},
      // ...and elsewhere cannot continue it: a first character that would is written as a
      // reference of its own.
      {"<a href=\"&{{\"#106;avascript:alert(1)\"}}\">",
       "<a href=\"&&#35;106;avascript:alert%281%29\">"},
      {"<a href=\"&{{.}}\">", "<a href=\"&%7b%7d\">"},
      {"<a href=\"/p&{{\"amp;x\"}}\">", "<a href=\"/p&&#97;mp;x\">"},
      {"<a href=&{{\"\"}}{{\"lt;\"}}>", "<a href=&&#118;ellumFiltered&#108;t;>"},
      {"<a onclick=\"f('&{{\"#39;-alert(1)-\"}}')\">", "<a onclick=\"f('&&#35;39;-alert(1)-')\">"},
      {"<a onclick=\"f(&{{\"x\"}})\">", "<a onclick=\"f(&&#34;x&#34;)\">"},
      {"<p style=\"color: x&{{\"quot\"}}\">", "<p style=\"color: x&&#113;uot\">"},
      {"<img srcset=\"&{{\"x.png\"}} 2x\">", "<img srcset=\"&&#120;.png 2x\">"},
      {"<a href=\"/x{{if .}}&{{end}}{{\"lt;\"}}\">", "<a href=\"/x&&#108;t;\">"},
      // Variables print nothing where they are declared.
      {"{{$x := \"<\"}}{{$x}}", "&lt;"},
      // srcdoc values are escaped as HTML text, then for the attribute.
      {"<iframe srcdoc=\"{{\"<b>\"}}\"></iframe>",
       "<iframe srcdoc=\"&amp;lt;b&amp;gt;\"></iframe>"},
      {"<iframe srcdoc=\"{{\"<b>\" | html}}\"></iframe>",
       "<iframe srcdoc=\"&amp;lt;b&amp;gt;\"></iframe>"},
      {"<iframe srcdoc={{\"<b> c\"}}></iframe>",
       "<iframe srcdoc=&amp;lt;b&amp;gt;&#32;c></iframe>"},
      // ...wherever the inner document is in its text.
      {"<iframe srcdoc=\"<p>{{\"<b>\"}}</p>\"></iframe>",
       "<iframe srcdoc=\"<p>&amp;lt;b&amp;gt;</p>\"></iframe>"},
      {"<iframe srcdoc=\"&lt;a href='/x'&gt;{{\"<b>\"}}\"></iframe>",
       "<iframe srcdoc=\"&lt;a href='/x'&gt;&amp;lt;b&amp;gt;\"></iframe>"},
      {"<iframe srcdoc=\"a &amp;lt; {{\"<b>\"}}\"></iframe>",
       "<iframe srcdoc=\"a &amp;lt; &amp;lt;b&amp;gt;\"></iframe>"},
  };
  for (const auto& c : kCases) {
    const auto r = RunPage(c.input);
    EXPECT_EQ(r.error, "") << c.input;
    EXPECT_EQ(r.output, c.want) << c.input;
  }
}

TEST(ContextualEscaperTest, BranchesAndLoops) {
  const PageCase kCases[] = {
      {"{{if .}}<a href=\"/x\">{{else}}<a>{{end}}{{\"<\"}}", "<a href=\"/x\">&lt;"},
      {"<a href=\"{{if .}}/a{{end}}\">", "<a href=\"/a\">"},
      {"<a href=\"/{{if .}}?{{end}}{{\"/\"}}x\">", ""},
      {"<p title={{if .}}{{\"a b\"}}{{end}}>", "<p title=a&#32;b>"},
      {"{{with .}}<b>{{.}}</b>{{end}}", "<b>{}</b>"},
      {"{{range .}}{{else}}<b>{{\"<\"}}</b>{{end}}", ""},
      {"{{if 0}}{{range .}}<a>{{break}}{{end}}{{end}}x", "x"},
      {"<iframe srcdoc=\"{{if .}}<b>{{else}}<i>{{end}}{{\"<\"}}\"></iframe>",
       "<iframe srcdoc=\"<b>&amp;lt;\"></iframe>"},
  };
  for (const auto& c : kCases) {
    const auto r = RunPage(c.input);
    if (c.input.find("/{{if .}}?") != std::string_view::npos) {
      EXPECT_EQ(r.error,
                "pagetemplate:index.html:1:28: {{\"/\"}} appears in an ambiguous context within a "
                "URL");
      continue;
    }
    if (c.input.starts_with("{{range")) {
      // Ranging over the page record fails at execution, after escaping succeeded.
      EXPECT_NE(r.error.find("range can't iterate over {}"), std::string::npos) << r.error;
      continue;
    }
    EXPECT_EQ(r.error, "") << c.input;
    EXPECT_EQ(r.output, c.want) << c.input;
  }
}

// `name` is needed because some rows put the faulty text into a define, and an error in a template
// is found when that template is escaped.
struct ErrorCase {
  std::string_view input;
  std::string_view name;  // template executed
  std::string_view want;
};

// A position is a line counted from 1 and a byte offset counted from 0, pointing just behind the
// opening braces. In `ab {{template "missing"}}` the braces start at offset 3, so the message says
// 1:5. Messages about where a whole template ends name the template without a line.
TEST(ContextualEscaperTest, Failures) {
  // The printed contexts list state, delimiter, URL part, script context, attribute kind and
  // element. For `<a href="x` the "x" has already moved the URL part to urlPartPreQuery. A range
  // body is also followed from its own end, as a second pass would run it: `{{range .}}<a{{end}}`
  // then meets "<" while still inside the tag.
  const ErrorCase kCases[] = {
      {"<a href=\"x", "index.html",
       "pagetemplate:index.html: ends in a non-text context: {stateURL delimDoubleQuote "
       "urlPartPreQuery jsCtxRegexp attrURL elementNone <nil>}"},
      {"{{define \"index\"}}<a href=\"/\"{{end}}", "index",
       "pagetemplate:index: ends in a non-text context: {stateTag delimNone urlPartNone "
       "jsCtxRegexp attrNone elementNone <nil>}"},
      {"{{if .}}<a{{end}}", "index.html",
       "pagetemplate:index.html:1:2: {{if}} branches end in different contexts: {stateTag "
       "delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateText delimNone "
       "urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"x\n{{with .}}<a href={{else}}{{end}}", "index.html",
       "pagetemplate:index.html:2:2: {{with}} branches end in different contexts: "
       "{stateBeforeValue delimNone urlPartNone jsCtxRegexp attrURL elementNone <nil>}, "
       "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      // An action at the start of an unquoted value leaves the attribute kind behind, so it
      // cannot join a branch that writes the value as text.
      {"<a href={{if .}}{{\"/a\"}}{{else}}/b{{end}}>", "index.html",
       "pagetemplate:index.html:1:10: {{if}} branches end in different contexts: {stateURL "
       "delimSpaceOrTagEnd urlPartNone jsCtxRegexp attrNone elementNone <nil>}, {stateURL "
       "delimSpaceOrTagEnd urlPartPreQuery jsCtxRegexp attrURL elementNone <nil>}"},
      {"<a href={{.}}", "index.html",
       "pagetemplate:index.html: ends in a non-text context: {stateURL delimSpaceOrTagEnd "
       "urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"<script>{{if .}}x{{else}}({{end}}/re/</script>", "index.html",
       "pagetemplate:index.html: '/' could start a division or regexp: \"/re/\""},
      {"<a b\"c>", "index.html",
       "pagetemplate:index.html: \"\\\"\" in attribute name: \" b\\\"c>\""},
      {"{{\"a\" | urlquery | html}}", "index.html",
       "pagetemplate:index.html:1:2: predefined escaper \"urlquery\" disallowed in template"},
      {"<a title={{\"a\" | html}}>", "index.html",
       "pagetemplate:index.html:1:11: predefined escaper \"html\" disallowed in template"},
      {"ab {{template \"missing\"}}", "index.html",
       "pagetemplate:index.html:1:5: no such template \"missing\""},
      {"<a b\"c>{{template \"missing\"}}", "index.html",
       "pagetemplate:index.html: \"\\\"\" in attribute name: \" b\\\"c>\""},
      {"{{range .}}<a{{end}}", "index.html",
       "pagetemplate:index.html:1: on range loop re-entry: \"<\" in attribute name: \"<a\""},
      {"{{range .}}<a title=\"{{end}}", "index.html",
       "pagetemplate:index.html:1:2: on range loop re-entry: {{range}} branches end in different "
       "contexts: {stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone elementNone "
       "<nil>}, {stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"{{range .}}{{if .}}<a{{break}}{{end}}{{end}}", "index.html",
       "pagetemplate:index.html:1:23: at range loop break: {{range}} branches end in different "
       "contexts: {stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}, "
       "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}"},
      {"{{define \"r\"}}{{if 0}}{{template \"r\"}}{{end}}<b{{end}}{{template \"r\"}}", "index.html",
       "pagetemplate:index.html:1:14: cannot compute output context for template r"},
      // In a srcdoc value, only the inner document's text takes values.
      {"<iframe srcdoc=\"<a href='{{.}}'>\">", "index.html",
       "pagetemplate:index.html:1:27: {{.}} appears inside a srcdoc document outside its text; "
       "vellum only prints values into a srcdoc document's text"},
      {"<iframe srcdoc=\"<script>{{.}}</script>\">", "index.html",
       "pagetemplate:index.html:1:26: {{.}} appears inside a srcdoc document outside its text; "
       "vellum only prints values into a srcdoc document's text"},
      {"<iframe srcdoc=\"<p title={{.}}>\">", "index.html",
       "pagetemplate:index.html:1:27: {{.}} appears inside a srcdoc document outside its text; "
       "vellum only prints values into a srcdoc document's text"},
      {"<iframe srcdoc=\"&lt;{{.}}\">", "index.html",
       "pagetemplate:index.html:1:22: {{.}} appears inside a srcdoc document outside its text; "
       "vellum only prints values into a srcdoc document's text"},
      {"<iframe srcdoc='&{{.}}'>", "index.html",
       "pagetemplate:index.html:1:19: {{.}} appears inside a srcdoc document outside its text; "
       "vellum only prints values into a srcdoc document's text"},
      // A called template could finish a character reference that the text before it began
      // where that matters (its values are kept from it, its text is not).
      {"{{define \"v\"}}x{{end}}<a href=\"&{{template \"v\"}}\">", "index.html",
       "pagetemplate:index.html:1:34: {{template \"v\"}} follows an unfinished character "
       "reference in an attribute value, which the printed value could complete"},
      {"{{define \"v\"}}x{{end}}<a onclick=\"f('&am{{template \"v\"}}')\">", "index.html",
       "pagetemplate:index.html:1:42: {{template \"v\"}} follows an unfinished character "
       "reference in an attribute value, which the printed value could complete"},
      {"{{define \"v\"}}x{{end}}<iframe srcdoc=\"<b {{template \"v\"}}>\">", "index.html",
       "pagetemplate:index.html:1:43: {{template \"v\"}} appears inside a srcdoc document outside "
       "its text; vellum only prints values into a srcdoc document's text"},
  };
  for (const auto& c : kCases) {
    const auto r = RunPage(c.input, c.name);
    EXPECT_EQ(r.error, c.want) << c.input;
    // These templates fail before execution starts, so not even the text ahead of the fault may be
    // printed.
    EXPECT_EQ(r.output, "") << c.input;
  }
}

// One template prints the same value in three contexts. The two calls in text share "v" itself,
// while the attribute and the query each need a copy with other escapers, which is why "a b" comes
// out as a%20b only in the link.
TEST(ContextualEscaperTest, CallsInOtherContextsUseCopies) {
  auto parsed =
      Parse("index.html",
            "{{define \"v\"}}{{\"a b\"}}{{end}}"
            "{{define \"index\"}}<p>{{template \"v\"}}</p><a title=\"{{template \"v\"}}\" "
            "href=\"/?q={{template \"v\"}}\">{{template \"v\"}}</a>{{end}}");
  ASSERT_FALSE(parsed.error) << parsed.error.Text();
  const auto r = RunParsed(parsed.trees, "index");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "<p>a b</p><a title=\"a b\" href=\"/?q=a%20b\">a b</a>");
  // The copy's name is the template's name followed by the parts of the context that differ from
  // plain text, as CopyName builds it.
  EXPECT_TRUE(parsed.trees.contains("v$vellum_stateAttr_delimDoubleQuote"));
  EXPECT_TRUE(
      parsed.trees.contains("v$vellum_stateURL_delimDoubleQuote_urlPartQueryOrFrag_attrURL"));
  EXPECT_EQ(parsed.trees.size(), 5u);  // index.html, v, index and the two copies

  // A call after an action at the start of an unquoted value: the copy is named without
  // the attribute kind, which the action left behind, and with the scheme that the value
  // may have begun.
  auto unquoted = Parse("index.html",
                        "{{define \"v\"}}{{\"/a b\"}}{{end}}<a href={{\"/x\"}}{{template \"v\"}}>");
  ASSERT_FALSE(unquoted.error) << unquoted.error.Text();
  // The second value goes through the copy: its space becomes %20, as an unquoted attribute would
  // otherwise end there.
  EXPECT_EQ(RunParsed(unquoted.trees, "index.html").output, "<a href=/x/a%20b>");
  EXPECT_TRUE(unquoted.trees.contains("v$vellum_stateURL_delimSpaceOrTagEnd_schemeByValue"));
}

// To know the context after a call, escaping needs the end of the called body, which here contains
// the call itself, so it starts from an assumption and checks it. {{if 0}} stops the recursion at
// execution, but escaping still follows the call inside it.
TEST(ContextualEscaperTest, RecursiveTemplates) {
  // Ends where it starts: the first assumption holds.
  auto a = RunPage(
      "{{define \"r\"}}{{if 0}}{{template \"r\"}}{{end}}<b>{{\"<\"}}</b>{{end}}"
      "{{template \"r\"}}");
  EXPECT_EQ(a.error, "");
  EXPECT_EQ(a.output, "<b>&lt;</b>");
  // Ends in another script context than it starts in: the retry assumes the end context
  // and succeeds.
  auto b = RunPage(
      "{{define \"r\"}}{{if 0}}{{template \"r\"}}{{end}}x{{end}}"
      "<script>{{template \"r\"}}/2</script>");
  // The body starts where "/" would open a regular expression and ends behind "x", where it
  // divides. Keeping the start context would read "/2" and the end tag after it as an unfinished
  // regular expression.
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.output, "<script>x/2</script>");
}

TEST(ContextualEscaperTest, ChainsAndNestingAsDeepAsExecutionAllows) {
  // A chain of 100,000 templates called in an attribute value, each calling the next (as
  // deep as execution allows calls), and 100,000 nested constructs, escape on this thread's
  // ordinary stack; every template of the chain gets a copy for the attribute.
  constexpr int kLevels = 100000;
  // The page calls t0, the loop defines t0 to t99998, each calling the next, and the definition
  // after the loop ends the chain with t99999, which prints the value. The quote in that value
  // shows that the attribute's escaping reached the far end, as it comes out as &#34;.
  std::string chain = "<p title=\"{{template \"t0\"}}\">";
  for (int i = 0; i < kLevels - 1; ++i) {
    chain += "{{define \"t" + std::to_string(i) + "\"}}{{template \"t" + std::to_string(i + 1) +
             "\"}}{{end}}";
  }
  chain += "{{define \"t" + std::to_string(kLevels - 1) + "\"}}{{\"a\\\"b\"}}{{end}}";
  auto parsed = Parse("index.html", chain);
  ASSERT_FALSE(parsed.error) << parsed.error.Text();
  const auto r = RunParsed(parsed.trees, "index.html");
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.output, "<p title=\"a&#34;b\">");
  // 100,000 templates, as many copies for the attribute, and index.html: 200,001 trees.
  EXPECT_EQ(parsed.trees.size(), 2u * kLevels + 1);

  std::string nested = "<a href=\"/?q=";
  for (int i = 0; i < kLevels; ++i) nested += "{{if 1}}";
  nested += "{{\"a b\"}}";
  for (int i = 0; i < kLevels; ++i) nested += "{{end}}";
  nested += "\">";
  // The output alone is enough here, because an error in parsing or escaping would leave it empty.
  // The %20 shows that the query context was carried through all the nested constructs.
  EXPECT_EQ(RunPage(nested).output, "<a href=\"/?q=a%20b\">");
}

// Covers two rules of escaping in place: a failed run leaves the trees as they were, and a
// template that already has its escapers does not get them again.
TEST(ContextualEscaperTest, NothingChangesOnFailureAndStepsAreNotAddedTwice) {
  auto parsed = Parse("index.html",
                      "{{define \"ok\"}}<b>{{\"<\"}}</b>{{end}}"
                      "{{define \"bad\"}}{{template \"ok\"}}<a href=\"{{end}}"
                      "{{define \"other\"}}{{template \"ok\"}}{{end}}");
  ASSERT_FALSE(parsed.error);
  // The tree's text form serves as a snapshot, as it shows the escapers that escaping adds to the
  // actions.
  const std::string before = parsed.trees.at("ok").root->String();
  // "bad" first calls "ok", which needs an escaper, and only then ends inside an attribute value.
  // The change to "ok" must therefore be held back until the whole run has succeeded.
  EXPECT_NE(RunParsed(parsed.trees, "bad").error, "");
  EXPECT_EQ(parsed.trees.at("ok").root->String(), before);

  EXPECT_EQ(RunParsed(parsed.trees, "ok").output, "<b>&lt;</b>");
  const std::string escaped = parsed.trees.at("ok").root->String();
  EXPECT_NE(escaped, before);
  // "other" reaches "ok" after its escaper is in place. Adding it a second time would turn "<"
  // into &lt; and then into &amp;lt;.
  EXPECT_EQ(RunParsed(parsed.trees, "other").output, "<b>&lt;</b>");
  EXPECT_EQ(RunParsed(parsed.trees, "ok").output, "<b>&lt;</b>");
  EXPECT_EQ(parsed.trees.at("ok").root->String(), escaped);
}

// The body opens another "${" before calling itself, so each call stands one level deeper in
// script than the one before and would need a copy of its own. No finite number of copies is
// enough, and escaping has to give up with an error instead of going on.
TEST(ContextualEscaperTest, TemplateCallingItselfInEverNewContextsFails) {
  const auto r =
      RunPage("{{define \"r\"}}${ {{template \"r\"}}{{end}}<script>`{{template \"r\"}}`</script>");
  // Only the start of the position and of the copy's name are compared, so the test does not
  // depend on the depth at which escaping stops.
  EXPECT_TRUE(r.error.starts_with("pagetemplate:index.html:1:"));
  EXPECT_NE(r.error.find(": cannot compute output context for template r$vellum_stateJS_"),
            std::string::npos)
      << r.error;
}

// Two runs share one map of trees and one memo. The memo names bodies that are already escaped in
// that map, so the two have to be kept together: with other trees, its entries would stand for
// bodies that have no escapers yet.
TEST(ContextualEscaperTest, MemoOfEarlierRunsSkipsEscapedBodies) {
  auto parsed = Parse("index.html",
                      "{{define \"ok\"}}<b title=\"{{template \"v\"}}\">{{\"<\"}}</b>{{end}}"
                      "{{define \"v\"}}{{\"a\"}}{{end}}"
                      "{{define \"other\"}}{{template \"ok\"}}<i>{{template \"v\"}}</i>{{end}}");
  ASSERT_FALSE(parsed.error);
  auto& trees = parsed.trees;
  EscapeMemo memo;
  ASSERT_FALSE(EscapeTemplates("ok", trees, memo));
  EXPECT_TRUE(memo.contains("ok"));
  // "v" has been called only inside the attribute so far, so it is the copy that is recorded.
  EXPECT_TRUE(memo.contains("v$vellum_stateAttr_delimDoubleQuote"));
  const std::string ok_body = trees.at("ok").root->String();
  const std::size_t count = trees.size();
  ASSERT_FALSE(EscapeTemplates("other", trees, memo));
  EXPECT_EQ(trees.at("ok").root->String(), ok_body);
  // The second run adds no tree: "ok" and the attribute copy of "v" exist already, and the call in
  // text uses "v" itself.
  EXPECT_EQ(trees.size(), count);
  // "v" was first needed in text by "other", so it enters the memo in this run.
  EXPECT_TRUE(memo.contains("v"));
}

// A template that once let a hostile value run in a browser: the page it prints now, or
// the message its escaping fails with.
struct UnsafeCase {
  // A row fills either `want` or `error` and leaves the other empty.
  std::string_view input;
  std::string_view want;   // the page, when escaping succeeds
  std::string_view error;  // the message, when it must fail
};

// Takes a span so that tables of different lengths fit. Both fields are compared for each row, so
// a refusal must print nothing and a printed page must come without an error. The input is added
// to a failure because the reported line is the same for all tables.
void ExpectUnsafeCases(std::span<const UnsafeCase> cases) {
  for (const auto& c : cases) {
    const auto r = RunPage(c.input);
    EXPECT_EQ(r.error, c.error) << c.input;
    EXPECT_EQ(r.output, c.want) << c.input;
  }
}

TEST(ContextualEscaperTest, NamesSplitByActionsAndComments) {
  const UnsafeCase kCases[] = {
      // Text runs that only a comment separates are one run, as the browser reads them.
      {"<a hr{{/* c */}}ef=\"{{\"javascript:alert(1)\"}}\">", "<a href=\"#vellumFiltered\">", ""},
      {"<scr{{/* c */}}ipt>var x = {{\"alert(1)\"}};</script>",
       "<script>var x = \"alert(1)\";</script>", ""},
      {"<a{{/* c */}} title=\"{{\"<\"}}\">", "<a title=\"&lt;\">", ""},
      // An action next to the characters of a name is refused...
      {"<button o{{\"nclick\"}}=\"x\">", "",
       "pagetemplate:index.html:1:11: {{\"nclick\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"<scr{{\"ipt\"}}>", "",
       "pagetemplate:index.html:1:6: {{\"ipt\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"<p {{\"on\"}}{{\"click\"}}=x>", "",
       "pagetemplate:index.html:1:13: {{\"click\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      // ...and so is text that goes on with a name that an action or a branch ended in.
      {"<iframe {{\"sr\"}}c=\"{{.}}\">", "",
       "pagetemplate:index.html:1:16: \"c=\\\"\" continues a tag or attribute name across a "
       "template action or branch, which a browser would read as one name"},
      {"<a hr{{if .}}ef{{end}}=\"x\">", "",
       "pagetemplate:index.html:1:13: \"ef\" continues a tag or attribute name across a template "
       "action or branch, which a browser would read as one name"},
      {"<scr{{if .}}{{end}}ipt>", "",
       "pagetemplate:index.html:1:19: \"ipt>\" continues a tag or attribute name across a "
       "template action or branch, which a browser would read as one name"},
      // After text that settles the kind of the whole name, a value may complete it; the
      // filter keeps the name it prints plain.
      {"<p data-{{\"title\"}}=\"x\">", "<p data-title=\"x\">", ""},
      {"<p data-{{\"onclick\"}}=\"x\">", "<p data-vellumFiltered=\"x\">", ""},
      {"<p DATA-{{\"Src\"}}>", "<p DATA-vellumFiltered>", ""},
      {"<p aria-{{\"label\"}}=\"x\">", "<p aria-label=\"x\">", ""},
      {"<p x:{{\"title\"}}=\"x\">", "<p x:title=\"x\">", ""},
      // Where the text leaves it open (an event handler, a URL, srcset, style), it is refused.
      {"<p on{{\"click\"}}=\"x\">", "",
       "pagetemplate:index.html:1:7: {{\"click\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"<img s{{\"rcset\"}}=\"x\">", "",
       "pagetemplate:index.html:1:8: {{\"rcset\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"<p sty{{\"le\"}}=\"x\">", "",
       "pagetemplate:index.html:1:8: {{\"le\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"<p data-on{{\"click\"}}=\"x\">", "",
       "pagetemplate:index.html:1:12: {{\"click\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"<p xml{{\"ns\"}}=\"x\">", "",
       "pagetemplate:index.html:1:8: {{\"ns\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"<p data-{{\"a\"}}{{\"b\"}}>", "",
       "pagetemplate:index.html:1:17: {{\"b\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      {"{{define \"n\"}}title{{end}}<p data-{{template \"n\"}}>", "",
       "pagetemplate:index.html:1:36: {{template \"n\"}} appears next to the characters of a tag "
       "or attribute name, which a browser would read as one name with the printed value"},
      // Branches that write different names join; a value after them cannot complete either.
      {"<p {{if .}}title{{else}}class{{end}}=\"x\">", "<p title=\"x\">", ""},
      {"<p {{if .}}{{\"title\"}}{{end}}=\"x\">", "<p title=\"x\">", ""},
      {"<p {{if .}}data-a{{else}}data-b{{end}}{{\"c\"}}>", "",
       "pagetemplate:index.html:1:40: {{\"c\"}} appears next to the characters of a tag or "
       "attribute name, which a browser would read as one name with the printed value"},
      // An action that is a whole attribute name, and branches between attributes, stay.
      {"<p {{\"title\"}}=\"x\">", "<p title=\"x\">", ""},
      {"<p {{\"title\"}}>", "<p title>", ""},
      {"<a{{if .}} href=\"/x\"{{end}}>", "<a href=\"/x\">", ""},
      {"<a {{if .}}href=\"/x\"{{end}}>", "<a href=\"/x\">", ""},
  };
  ExpectUnsafeCases(kCases);
}

// Animation elements can write their values into an attribute such as href, so those values are
// filtered like URLs, while the same attribute name on a p element is ordinary. In a values list
// "/a b;javascript:x" is taken apart at the ";", giving /a%20b and #vellumFiltered. Behind a "?"
// the value's ";" becomes %3b and so cannot start another URL.
TEST(ContextualEscaperTest, SVGAnimationValuesAreURLsAndItsAttributeNameIsAName) {
  const UnsafeCase kCases[] = {
      {"<svg><a><set attributeName=\"href\" to=\"{{\"javascript:alert(1)\"}}\"/></a></svg>",
       "<svg><a><set attributeName=\"href\" to=\"#vellumFiltered\"/></a></svg>", ""},
      {"<animate attributeName=\"href\" from=\"{{\"javascript:a\"}}\" by='{{\"javascript:b\"}}'>",
       "<animate attributeName=\"href\" from=\"#vellumFiltered\" by='#vellumFiltered'>", ""},
      {"<animate values=\"{{\"javascript:alert(1)\"}}\">", "<animate values=\"#vellumFiltered\">",
       ""},
      // Each URL of a values list is filtered, also one that the value adds after a ";".
      {"<animate values=\"{{\"/a b;javascript:x\"}}\">",
       "<animate values=\"/a%20b;#vellumFiltered\">", ""},
      {"<animate values=\"#a;{{\"javascript:x\"}}\">", "<animate values=\"#a;#vellumFiltered\">",
       ""},
      {"<animate values=\"/a?{{\"b;javascript:x\"}}\">",
       "<animate values=\"/a?b%3bjavascript%3ax\">", ""},
      // attributeName takes only the names that the attribute-name filter lets through.
      {"<set attributeName=\"{{\"href\"}}\" to=\"/x\">",
       "<set attributeName=\"vellumFiltered\" to=\"/x\">", ""},
      {"<set attributeName={{\"onclick\"}}>", "<set attributeName=vellumFiltered>", ""},
      // Ordinary values stay.
      {"<set attributeName=\"{{\"fill\"}}\" to=\"{{\"red\"}}\">",
       "<set attributeName=\"fill\" to=\"red\">", ""},
      {"<animate values=\"{{\"0;1;0\"}}\">", "<animate values=\"0;1;0\">", ""},
      {"<p title=\"{{\"javascript:x\"}}\" values=\"{{\"javascript:x\"}}\">",
       "<p title=\"javascript:x\" values=\"javascript:x\">", ""},
  };
  ExpectUnsafeCases(kCases);
}

// A scheme is recognised as a browser reads it: leading spaces and letter case do not matter, and
// the tab written as &#x09; inside "javascript" is dropped. For data: URLs the comma is the
// border. A value before it could choose the type and is refused, while one after
// "image/png;base64," is only data and is printed.
TEST(ContextualEscaperTest, URLsWhoseSchemeOrTypeRunsTheValue) {
  // A scheme can also be put together from text and values. "javascript" followed by a literal ":"
  // is filtered, while "HTTPS" passes in the same place. Behind the text "java" a value may still
  // print, but its ":" becomes %3a, so the result stays a relative URL.
  const UnsafeCase kCases[] = {
      // A javascript: or vbscript: URL written by the template runs the decoded value.
      {"<a href=\"javascript:f('{{\"');alert(1)//\"}}')\">", "",
       "pagetemplate:index.html:1:25: {{\"');alert(1)//\"}} appears in a javascript: or "
       "vbscript: URL, which the browser percent-decodes and runs as script: no escaping keeps "
       "the value from running"},
      {"<a href=\" JavaScript:{{.}}\">", "",
       "pagetemplate:index.html:1:23: {{.}} appears in a javascript: or vbscript: URL, which "
       "the browser percent-decodes and runs as script: no escaping keeps the value from "
       "running"},
      {"<a href=\"java&#x09;script:x({{.}})\">", "",
       "pagetemplate:index.html:1:30: {{.}} appears in a javascript: or vbscript: URL, which "
       "the browser percent-decodes and runs as script: no escaping keeps the value from "
       "running"},
      {"<a href='vbscript:{{.}}'>", "",
       "pagetemplate:index.html:1:20: {{.}} appears in a javascript: or vbscript: URL, which "
       "the browser percent-decodes and runs as script: no escaping keeps the value from "
       "running"},
      // A data: URL that a frame renders, or of a document type, takes no value; an image's
      // data stays.
      {"<iframe src=\"data:text/html,<p>{{.}}</p>\">", "",
       "pagetemplate:index.html:1:33: {{.}} appears in a data: URL that a browser renders as a "
       "document (in a frame, or of an HTML, SVG or XML type), where the value could add markup"},
      {"<object data=\"data:,{{.}}\">", "",
       "pagetemplate:index.html:1:22: {{.}} appears in a data: URL that a browser renders as a "
       "document (in a frame, or of an HTML, SVG or XML type), where the value could add markup"},
      {"<a href=\"data:image/svg+xml,{{.}}\">", "",
       "pagetemplate:index.html:1:30: {{.}} appears in a data: URL that a browser renders as a "
       "document (in a frame, or of an HTML, SVG or XML type), where the value could add markup"},
      {"<img src=\"data:{{.}}\">", "",
       "pagetemplate:index.html:1:17: {{.}} appears in the media type of a data: URL, where it "
       "could choose a document type"},
      {"<img src=\"data:image/png;base64,{{\"iVBO+R/w==\"}}\">",
       "<img src=\"data:image/png;base64,iVBO&#43;R/w==\">", ""},
      // A value that a literal ":" follows at the start of a URL is a scheme.
      {"<a href=\"{{\"javascript\"}}:{{\"alert(1)\"}}\">",
       "<a href=\"#vellumFiltered:alert%281%29\">", ""},
      {"<a href=\"{{\"HTTPS\"}}://{{\"example.com\"}}/\">", "<a href=\"HTTPS://example.com/\">",
       ""},
      {"<a href=\"{{\"java\"}}script:x\">", "<a href=\"#vellumFilteredscript:x\">", ""},
      {"<a href=\"ja{{\"vascript\"}}:x\">", "",
       "pagetemplate:index.html:1:13: {{\"vascript\"}} appears inside a URL's scheme that the "
       "text around it writes too"},
      // After text that could begin a scheme, a value's ":" cannot end it.
      {"<a href=\"java{{\"script:alert(1)\"}}\">", "<a href=\"javascript%3aalert%281%29\">", ""},
      {"<a href=\"{{\"java\"}}{{\"script:x\"}}\">", "<a href=\"java#vellumFiltered\">", ""},
      {"<a href=\"page{{\"2\"}}.html\">", "<a href=\"page2.html\">", ""},
      {"<a href=\"{{\"javascript\"}}{{if .}}:x{{end}}\">", "",
       "pagetemplate:index.html: a printed value writes part of a URL's scheme: \":x\""},
  };
  ExpectUnsafeCases(kCases);
}

// The script's type is compared without regard to letter case or surrounding spaces. The refusal
// covers the content only, so a nonce after the type still takes a value. In the first row the tag
// has 25 characters and the map's text 19, which with the two braces gives 1:46.
TEST(ContextualEscaperTest, ImportMapsTakeNoValues) {
  const UnsafeCase kCases[] = {
      {"<script type=\"importmap\">{\"imports\": {\"m\": \"{{.}}\"}}</script>", "",
       "pagetemplate:index.html:1:46: {{.}} appears in an import map or speculation rules, "
       "whose strings are URLs that the browser loads; vellum prints no values there"},
      {"<script type=' SpeculationRules '>{{.}}</script>", "",
       "pagetemplate:index.html:1:36: {{.}} appears in an import map or speculation rules, "
       "whose strings are URLs that the browser loads; vellum prints no values there"},
      // The element's attributes take values as before; its end tag ends the map.
      {"<script type=\"importmap\" nonce=\"{{\"a b\"}}\">{}</script>{{\"<\"}}",
       "<script type=\"importmap\" nonce=\"a b\">{}</script>&lt;", ""},
  };
  ExpectUnsafeCases(kCases);
}

TEST(ContextualEscaperTest, ScriptAndStyleInsideSVGAreEscapedForTheirCharacterReferences) {
  const UnsafeCase kCases[] = {
      // A browser decodes character references there: a value is escaped for the script or
      // style, then as in an attribute value.
      {"<svg><script>f({{\"it's \\\"q\\\"\"}})</script></svg>",
       "<svg><script>f(&#34;it&#39;s \\&#34;q\\&#34;&#34;)</script></svg>", ""},
      {"<svg><script>var s = '{{\"a&b\"}}'</script></svg>",
       "<svg><script>var s = 'a\\u0026b'</script></svg>", ""},
      {"<svg viewBox=\"0 0 1 1\"><g><style>p { color: {{\"red\"}} }</style></g></svg>",
       "<svg viewBox=\"0 0 1 1\"><g><style>p { color: red }</style></g></svg>", ""},
      {"<math><script>{{.}}</script></math>", "<math><script>{}</script></math>", ""},
      {"{{define \"s\"}}<script>f({{.}})</script>{{end}}<svg>{{template \"s\"}}</svg>",
       "<svg><script>f( null )</script></svg>", ""},
      {"<svg><title>{{\"<b>\"}}</title></svg>", "<svg><title>&lt;b&gt;</title></svg>", ""},
      // The "</script" of a string is written "\x3C/script", which is no markup for a browser.
      {"<svg><script>var a = '</script>'; f({{\"v\"}})</script></svg>",
       "<svg><script>var a = '\\x3C/script>'; f(&#34;v&#34;)</script></svg>", ""},
      // A "<" before a comment the scanner removes is read with what follows the comment.
      {"<svg><script>var b = a <//c\n1; f({{\"v\"}})</script></svg>",
       "<svg><script>var b = a <\n1; f(&#34;v&#34;)</script></svg>", ""},
      // After text that a browser reads there as markup or a reference, the scanner's
      // reading no longer holds: no value.
      {"<svg><script>var x = &#39;{{.}}&#39;;</script></svg>", "",
       "pagetemplate:index.html:1:28: "
       "{{.}} appears in a script or style element inside svg or math after a \"<\" or \"&\" of "
       "the "
       "template's text, which a browser reads there as markup or a character reference"},
      {"<svg><script><![CDATA[ f({{.}}) ]]></script></svg>", "",
       "pagetemplate:index.html:1:27: "
       "{{.}} appears in a script or style element inside svg or math after a \"<\" or \"&\" of "
       "the "
       "template's text, which a browser reads there as markup or a character reference"},
      {"<svg><style>p { color: red }<img src=x>p { color: {{.}} }</style></svg>", "",
       "pagetemplate:index.html:1:52: "
       "{{.}} appears in a script or style element inside svg or math after a \"<\" or \"&\" of "
       "the "
       "template's text, which a browser reads there as markup or a character reference"},
      {"<svg><script>x = a <{{.}}</script></svg>", "",
       "pagetemplate:index.html:1:22: "
       "{{.}} appears in a script or style element inside svg or math after a \"<\" or \"&\" of "
       "the "
       "template's text, which a browser reads there as markup or a character reference"},
      // After the svg element, or a self-closed one, script is HTML's again.
      {"<svg><text>{{\"<b>\"}}</text></svg><script>f({{\"a\"}})</script>",
       "<svg><text>&lt;b&gt;</text></svg><script>f(\"a\")</script>", ""},
      {"<svg/><script>f({{\"a\"}})</script>", "<svg/><script>f(\"a\")</script>", ""},
  };
  ExpectUnsafeCases(kCases);
}

TEST(ContextualEscaperTest, ValuesAfterAGuessedSlashHoldInEitherReading) {
  const UnsafeCase kCases[] = {
      // After ")" the "/" is taken as a division, but an if makes it a regular expression: the
      // value cannot end one or open a class in it.
      {"<script>if (true) /{{\"/;alert(1);//\"}}/.test(s)</script>",
       "<script>if (true) /\"\\x2f\\x3balert\\x281\\x29\\x3b\\x2f\\x2f\"/.test(s)</script>", ""},
      {"<script>x = (a) / {{\"[a/b]\"}}</script>",
       "<script>x = (a) / \"\\x5ba\\x2fb\\x5d\"</script>", ""},
      {"<script>x = f(a) / 2; y = '{{\"[x]\"}}'</script>",
       "<script>x = f(a) / 2; y = '\\x5bx\\x5d'</script>", ""},
      // After "}" (or await, yield) it is taken as a regular expression, but an object makes it
      // a division: the value is inert as code too.
      {"<script>var x = {} /{{\"1;alert(1);1\"}}/ 1</script>",
       "<script>var x = {} /1\\x3balert\\(1\\)\\x3b1/ 1</script>", ""},
      {"<script>async function f() { await /{{\"a b\"}}/ }</script>",
       "<script>async function f() { await /a\\x20b/ }</script>", ""},
      {"<script>function* g() { yield /{{\"\"}}/ }</script>",
       "<script>function* g() { yield /(?:)/ }</script>", ""},
      // Where the two readings part (a quote that one reads in a string), no value follows.
      {"<script>if (x) /'/.test(s); f({{.}})</script>", "",
       "pagetemplate:index.html:1:32: {{.}} appears in script that reads differently depending on "
       "whether an earlier \"/\" divides or begins a regular expression"},
      {"<script>x = {} /\"/; f({{.}})</script>", "",
       "pagetemplate:index.html:1:24: {{.}} appears in script that reads differently depending on "
       "whether an earlier \"/\" divides or begins a regular expression"},
      // Read as a regular expression, the value is a valid one, whatever its flags.
      {"<script>if (a)/{{\")\"}}/;f()</script>", "<script>if (a)/\"\\x29\"/;f()</script>", ""},
      {"<script>if (a)/[{{\")-\"}}]/;f()</script>", "<script>if (a)/[\"\\x29\\x2d\"]/;f()</script>",
       ""},
      {"<script>if (a)/{{\"}\"}}/u;f()</script>", "<script>if (a)/\"\\x7d\"/u;f()</script>", ""},
      {"<script>if (a)/{{\"\\\"\"}}/u;f()</script>", "<script>if (a)/\"\\x22\"/u;f()</script>", ""},
      {"<script>x = (a) / {{\"-1\"}} / {{-1}}</script>",
       "<script>x = (a) / \"\\x2d1\" /  -1 </script>", ""},
      // "++" and "--" are postfix (a division follows) or prefix (a regular expression).
      {"<script>x = y\n++/{{\"x/[alert(1)]+/\"}}/.lastIndex</script>",
       "<script>x = y\n++/\"x\\x2f\\x5balert\\x281\\x29\\x5d\\x2b\\x2f\"/.lastIndex</script>", ""},
      {"<script>x = i-- / {{\"a/b\"}}</script>", "<script>x = i-- / \"a\\x2fb\"</script>", ""},
      // A comment, which the page loses, is not part of the other reading.
      {"<script>x = (a) / b // it's\nf({{.}})</script>", "<script>x = (a) / b \nf({})</script>",
       ""},
      // A certain guess keeps its escaping.
      {"<script>x = a / {{\"a/b\"}}; y = /{{\"a b\"}}/</script>",
       "<script>x = a / \"a/b\"; y = /a b/</script>", ""},
  };
  ExpectUnsafeCases(kCases);
}

TEST(ContextualEscaperTest, WordBeforeASlashDecidesByWhetherAnExpressionEnded) {
  const UnsafeCase kCases[] = {
      // A keyword used as a property name is a name: the "/" after it divides.
      {"<script>var x = o.return /{{\"alert`1`\"}}/ 1;</script>",
       "<script>var x = o.return /\"alert`1`\"/ 1;</script>", ""},
      {"<script>var x = o?.typeof /{{\"a\"}}/ 1;</script>",
       "<script>var x = o?.typeof /\"a\"/ 1;</script>", ""},
      {"<script>var x = o\n  .in /{{\"a\"}}/ 1;</script>",
       "<script>var x = o\n  .in /\"a\"/ 1;</script>", ""},
      {"<script>var x = o./* c */void /{{\"a\"}}/ 1;</script>",
       "<script>var x = o. void /\"a\"/ 1;</script>", ""},
      {"<script>class A { #delete = 1; f() { return this.#delete /{{\"a\"}}/ 1; } }</script>",
       "<script>class A { #delete = 1; f() { return this.#delete /\"a\"/ 1; } }</script>", ""},
      // ...and so is a keyword used as an object key or method name, before its ":" or "(".
      {"<script>var x = {return: 1}.return /{{\"a\"}}/ 1;</script>",
       "<script>var x = {return: 1}.return /\"a\"/ 1;</script>", ""},
      // A spread is no property access.
      {"<script>f(...typeof /{{\"a/b\"}}/)</script>", "<script>f(...typeof /a\\/b/)</script>", ""},
      // After a keyword that cannot end an expression, "/" begins a regular expression.
      {"<script>export default /{{\"a/b\"}}/;</script>", "<script>export default /a\\/b/;</script>",
       ""},
      {"<script>x = new /{{\"a/b\"}}/;</script>", "<script>x = new /a\\/b/;</script>", ""},
      {"<script>class A extends /{{\"a/b\"}}/ {}</script>",
       "<script>class A extends /a\\/b/ {}</script>", ""},
      {"<script>debugger\n/{{\"a/b\"}}/.test(s)</script>",
       "<script>debugger\n/a\\/b/.test(s)</script>", ""},
      // of is a keyword in a for-of head and a name elsewhere: the value holds either way.
      {"<script>for (const m of /{{\"x/-alert(1)-/\"}}/g.exec(s));</script>",
       "<script>for (const m of /x\\/\\x2dalert\\(1\\)\\x2d\\//g.exec(s));</script>", ""},
      // Words that end an expression still divide.
      {"<script>x = this /{{\"a\"}}/ 1; y = of.x / 2</script>",
       "<script>x = this /\"a\"/ 1; y = of.x / 2</script>", ""},
  };
  ExpectUnsafeCases(kCases);
}

TEST(ContextualEscaperTest, OnlyTheFirstTypeOfAScriptCounts) {
  const UnsafeCase kCases[] = {
      {"<script type=\"text/javascript\" type=\"text/plain\">{{\"alert(1)\"}}</script>",
       "<script type=\"text/javascript\" type=\"text/plain\">\"alert(1)\"</script>", ""},
      {"<script {{if .}}type=\"module\"{{end}} type=\"text/plain\">{{\"a\"}}</script>",
       "<script type=\"module\" type=\"text/plain\">\"a\"</script>", ""},
      {"<script type type=\"text/plain\">{{\"a\"}}</script>",
       "<script type type=\"text/plain\">\"a\"</script>", ""},
      {"<script type=\"text/plain\" TYPE=\"module\">{{\"<b>\"}}</script>",
       "<script type=\"text/plain\" TYPE=\"module\">&lt;b&gt;</script>", ""},
      // A value in a later type is escaped as an ordinary value and decides nothing.
      {"<script type=\"module\" type=\"{{\"text/plain\"}}\">{{\"a\"}}</script>",
       "<script type=\"module\" type=\"text/plain\">\"a\"</script>", ""},
  };
  ExpectUnsafeCases(kCases);
}

TEST(ContextualEscaperTest, RawTextElementsEndOnlyAtTheirEndTag) {
  const UnsafeCase kCases[] = {
      // What looks like an attribute inside is text: the end tag in it ends the element.
      {"<noscript><p title=\"</noscript><script>{{\"alert(1)\"}}</script>\"></p></noscript>",
       "<noscript>&lt;p title=\"</noscript><script>\"alert(1)\"</script>\"></p></noscript>", ""},
      {"<xmp><a title=\"</xmp><script>{{\"x\"}}</script>\"></xmp>",
       "<xmp>&lt;a title=\"</xmp><script>\"x\"</script>\"></xmp>", ""},
      {"<iframe><a href=\"</iframe><script>{{\"x\"}}</script>\"></iframe>",
       "<iframe>&lt;a href=\"</iframe><script>\"x\"</script>\"></iframe>", ""},
      {"<noembed><!-- </NOEMBED ><script>{{\"x\"}}</script> --></noembed>",
       "<noembed>&lt;!-- </NOEMBED ><script>\"x\"</script> --></noembed>", ""},
      {"<noframes><style></noframes>{{\"<b>\"}}", "<noframes>&lt;style></noframes>&lt;b&gt;", ""},
      // A value inside is text, and cannot end the element.
      {"<xmp>{{\"</xmp><script>alert(1)</script>\"}}</xmp>",
       "<xmp>&lt;/xmp&gt;&lt;script&gt;alert(1)&lt;/script&gt;</xmp>", ""},
      {"<noscript><a href=\"{{\"javascript:x\"}}\"></noscript>",
       "<noscript>&lt;a href=\"javascript:x\"></noscript>", ""},
      // Plaintext runs to the end of the document, which may end there.
      {"<plaintext></plaintext><script>{{\"<b>\"}}</script>",
       "<plaintext></plaintext><script>&lt;b&gt;</script>", ""},
      {"<iframe src=\"/x\">", "",
       "pagetemplate:index.html: ends in a non-text context: {stateRCDATA delimNone urlPartNone "
       "jsCtxRegexp attrNone elementIframe <nil>}"},
  };
  ExpectUnsafeCases(kCases);
}

TEST(ContextualEscaperTest, EndTagsAsTheBrowserFindsThem) {
  const UnsafeCase kCases[] = {
      // A value cannot complete an end tag that the text began.
      {"<script>x = 1 </scr{{\"ipt \"}}>", "",
       "pagetemplate:index.html:1:21: {{\"ipt \"}} appears right after the start of an element's "
       "end tag, which the printed value could complete"},
      {"<style>p {} </{{\"style \"}}></style>", "",
       "pagetemplate:index.html:1:16: {{\"style \"}} appears right after the start of an "
       "element's end tag, which the printed value could complete"},
      {"<script>x = 1 </scr{{if .}}ipt>{{end}}", "",
       "pagetemplate:index.html:1:27: \"ipt>\" continues the start of an element's end tag "
       "across a template action or branch"},
      // Title-like content writes its "<" as "&lt;", so there it cannot.
      {"<title></titl{{\"e \"}}></title>", "<title>&lt;/title ></title>", ""},
      // A script that does not run ends at the first "</script", which must lie where the
      // scanner reads the script's content as text.
      {"<script type=\"text/plain\"><a title=\"</script><img src=x onerror={{\"f()\"}}>\"></a>"
       "</script>",
       "",
       "pagetemplate:index.html: \"</script\" inside markup in a script that does not run, "
       "which a browser ends there: \"</script><img src=x onerror=\""},
      {"<script type=\"text/plain\"><p title=\"<{{\"/script \"}}\">x</p></script>", "",
       "pagetemplate:index.html:1:39: {{\"/script \"}} appears right after the start of an "
       "element's end tag, which the printed value could complete"},
      {"<script type=\"text/plain\"><p>{{\"<b>\"}}</p><!-- </script> --></script>{{\"<i>\"}}",
       "<script type=\"text/plain\"><p>&lt;b&gt;</p></script> --></script>&lt;i&gt;", ""},
      {"<script type=\"text/plain\">a <!-- b\n</script>{{\"<i>\"}}",
       "<script type=\"text/plain\">a </script>&lt;i&gt;", ""},
      {"<script type=\"text/plain\"><script>var s = \"</script>\";</script>{{\"<i>\"}}",
       "<script type=\"text/plain\"><script>var s = \"\\x3C/script>\";</script>&lt;i&gt;", ""},
  };
  ExpectUnsafeCases(kCases);
}

// A context equal to the default adds nothing, so calls in plain text keep the template's own
// name. Otherwise the differing parts follow in a fixed order, with unchanged ones left out: the
// script context has no delimiter and its name shows none.
TEST(ContextualEscaperTest, CopyNames) {
  EscapeContext c;
  EXPECT_EQ(CopyName("t", c), "t");
  c.state = HtmlState::kJS;
  c.js_ctx = JsCtx::kDivOp;
  c.element = ElementKind::kScript;
  EXPECT_EQ(CopyName("t", c), "t$vellum_stateJS_jsCtxDivOp_elementScript");
  // Starting again from the defaults keeps the script context and element set above out of the
  // next name.
  c = EscapeContext{};
  c.state = HtmlState::kURL;
  c.delim = Delim::kSingleQuote;
  c.url_part = UrlPart::kPreQuery;
  c.attr = AttrKind::kURL;
  EXPECT_EQ(CopyName("t", c), "t$vellum_stateURL_delimSingleQuote_urlPartPreQuery_attrURL");
}

TEST(ContextualEscaperTest, CopiesOfCallsInURLsAreNamedByTheContextWordsAlone) {
  struct NameCase {
    std::string_view page;
    std::string_view copy;  // the name the call is redirected to
  };
  const NameCase kCases[] = {
      {"<a href=\"{{template \"u\" .}}\">", "u$vellum_stateURL_delimDoubleQuote_attrURL"},
      {"<a href='{{template \"u\" .}}'>", "u$vellum_stateURL_delimSingleQuote_attrURL"},
      {"<a href=x{{template \"u\" .}}>",
       "u$vellum_stateURL_delimSpaceOrTagEnd_urlPartPreQuery_attrURL_schemex"},
      {"<a href=/{{template \"u\" .}}>",
       "u$vellum_stateURL_delimSpaceOrTagEnd_urlPartPreQuery_attrURL"},
      {"<a href=\"/p/{{template \"u\" .}}\">",
       "u$vellum_stateURL_delimDoubleQuote_urlPartPreQuery_attrURL"},
      {"<a href=\"https://example.org/{{template \"u\" .}}\">",
       "u$vellum_stateURL_delimDoubleQuote_urlPartPreQuery_attrURL"},
      {"<a href=\"/?q={{template \"u\" .}}\">",
       "u$vellum_stateURL_delimDoubleQuote_urlPartQueryOrFrag_attrURL"},
      {"<img srcset=\"{{template \"u\" .}}\">", "u$vellum_stateSrcset_delimDoubleQuote_attrSrcset"},
      // Only a context that the words alone do not tell apart gets more of them: a scheme
      // begun by text, or by a value.
      {"<a href=\"java{{template \"u\" .}}\">",
       "u$vellum_stateURL_delimDoubleQuote_urlPartPreQuery_attrURL_schemejava"},
      {"<a href=\"{{.}}{{template \"u\" .}}\">",
       "u$vellum_stateURL_delimDoubleQuote_attrURL_schemeByValue"},
  };
  for (const auto& c : kCases) {
    auto parsed = Parse("index.html", std::string(c.page) + "{{define \"u\"}}{{\"/a\"}}{{end}}");
    ASSERT_FALSE(parsed.error) << parsed.error.Text();
    EXPECT_EQ(RunParsed(parsed.trees, "index.html").error, "") << c.page;
    EXPECT_TRUE(parsed.trees.contains(c.copy)) << c.page;
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
