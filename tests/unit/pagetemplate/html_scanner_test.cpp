/*
 * Runs short literal texts through ScanText and checks what comes back: the context the text ends
 * in, the rewritten text, or the error held in the context. Most tests are tables of rows whose
 * expected context is built by Ctx as a printed string, and the calls go through Scan, which hands
 * the scanner a copy of the text. Nothing but the context passes from one scan to the next, so
 * tests about text split by a template action feed the first result's context into a second scan.
 * Direct comparison of contexts covers what the printed form leaves out.
 */
#include "pagetemplate/escape/html_scanner.hpp"

#include <gtest/gtest.h>

#include "support/exact_copy.hpp"

#include <string>
#include <vector>

namespace vellum::pagetemplate {
namespace {

// The print form of a context with all fields at their first value but the state (and the
// few fields a case names), to keep the rows short.
std::string Ctx(std::string_view state, std::string_view rest = "") {
  // A field that a row does not name is still checked, against these words: Ctx("stateTag") is
  // "{stateTag delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}".
  std::string delim = "delimNone", url = "urlPartNone", js = "jsCtxRegexp", attr = "attrNone",
              elem = "elementNone";
  std::string_view r = rest;
  while (!r.empty()) {
    const auto sp = r.find(' ');
    const std::string word(r.substr(0, sp));
    // The npos test ends the loop: npos + 1 wraps to 0, so without it the last word would be cut
    // off again and again and r would never become empty.
    r = sp == std::string_view::npos ? std::string_view() : r.substr(sp + 1);
    // The prefix decides which field a word sets, so words may come in any order. A word with none
    // of these prefixes is dropped without notice and the field keeps its default.
    if (word.starts_with("delim")) delim = word;
    if (word.starts_with("urlPart")) url = word;
    if (word.starts_with("jsCtx")) js = word;
    if (word.starts_with("attr")) attr = word;
    if (word.starts_with("element")) elem = word;
  }
  // The order of the fields and the closing <nil>, which stands for no error, must match
  // EscapeContext::String() exactly. A change to that print form has to be made here too.
  return "{" + std::string(state) + " " + delim + " " + url + " " + js + " " + attr + " " + elem +
         " <nil>}";
}

// The copy is a local that ends with this call, so callers may rely on the result only as far as
// it holds no view into the copied text.
ScanResult Scan(const EscapeContext& start, std::string_view text) {
  const ExactCopy copy(text);
  return ScanText(start, copy.view());
}

// The input can be a view because the rows use string literals, while the expected form is put
// together at run time by Ctx and has to be owned.
struct ContextCase {
  std::string_view input;
  std::string want;  // print form of the end context
};

TEST(HtmlScannerTest, ContextsFromHTMLText) {
  // The rows grow a tag piece by piece. After "<a href=" the delimiter is still unknown, so the
  // state is stateBeforeValue; the x in "<a href=x" settles it as delimSpaceOrTagEnd. Character
  // references are decoded before the value is read but do not close it: "&#39;" leaves a
  // single-quoted href open, and "&quest;" moves a URL on to its query. A </script> inside a JS
  // string or comment does not end the element, whereas </style> does so even inside a CSS string.
  const ContextCase kCases[] = {
      {"", Ctx("stateText")},
      {"Hello, World!", Ctx("stateText")},
      {"I <3 Ponies!", Ctx("stateText")},
      {"<a", Ctx("stateTag")},
      {"<a ", Ctx("stateTag")},
      {"<a>", Ctx("stateText")},
      {"<a href", Ctx("stateAttrName", "attrURL")},
      {"<a on", Ctx("stateAttrName", "attrScript")},
      {"<a href ", Ctx("stateAfterName", "attrURL")},
      {"<a style  =  ", Ctx("stateBeforeValue", "attrStyle")},
      {"<a href=", Ctx("stateBeforeValue", "attrURL")},
      {"<a title=\"x\"/href=", Ctx("stateBeforeValue", "attrURL")},
      {"<a href=x", Ctx("stateURL", "delimSpaceOrTagEnd urlPartPreQuery attrURL")},
      {"<a href=x ", Ctx("stateTag")},
      {"<a href=>", Ctx("stateText")},
      {"<a href=x>", Ctx("stateText")},
      {"<a href ='", Ctx("stateURL", "delimSingleQuote attrURL")},
      {"<a href=''", Ctx("stateTag")},
      {"<a href= \"", Ctx("stateURL", "delimDoubleQuote attrURL")},
      {"<a href=\"\"", Ctx("stateTag")},
      {"<a title=\"", Ctx("stateAttr", "delimDoubleQuote")},
      {"<a HREF='http:", Ctx("stateURL", "delimSingleQuote urlPartPreQuery attrURL")},
      {"<a Href='/", Ctx("stateURL", "delimSingleQuote urlPartPreQuery attrURL")},
      {"<a href='\"", Ctx("stateURL", "delimSingleQuote urlPartPreQuery attrURL")},
      {"<a href=\"'", Ctx("stateURL", "delimDoubleQuote urlPartPreQuery attrURL")},
      {"<a href='&#39;", Ctx("stateURL", "delimSingleQuote urlPartPreQuery attrURL")},
      {"<a href=\"/search?q=", Ctx("stateURL", "delimDoubleQuote urlPartQueryOrFrag attrURL")},
      {"<a href=\"/x&quest;q=", Ctx("stateURL", "delimDoubleQuote urlPartQueryOrFrag attrURL")},
      {"<a href=\"#", Ctx("stateURL", "delimDoubleQuote urlPartQueryOrFrag attrURL")},
      {"<a href=\"  ", Ctx("stateURL", "delimDoubleQuote attrURL")},
      {"<img srcset=\"", Ctx("stateSrcset", "delimDoubleQuote attrSrcset")},
      {"<a data-href='", Ctx("stateURL", "delimSingleQuote attrURL")},
      {"<a xlink:href='", Ctx("stateURL", "delimSingleQuote attrURL")},
      {"<a xmlns:foo='", Ctx("stateURL", "delimSingleQuote attrURL")},
      {"<a data-imgurl='", Ctx("stateURL", "delimSingleQuote attrURL")},
      {"<a foo='", Ctx("stateAttr", "delimSingleQuote")},
      {"<a srcdoc='", Ctx("stateAttr", "delimSingleQuote")},
      {"<input checked type=\"", Ctx("stateAttr", "delimDoubleQuote")},
      {"<a onclick=\"", Ctx("stateJS", "delimDoubleQuote attrScript")},
      {"<a onclick=\"//foo", Ctx("stateJSLineCmt", "delimDoubleQuote attrScript")},
      {"<a onclick='//\n", Ctx("stateJS", "delimSingleQuote attrScript")},
      {"<a onclick='x = &quot;", Ctx("stateJSDqStr", "delimSingleQuote attrScript")},
      {"<a onclick=\"&grave;", Ctx("stateJSTmplLit", "delimDoubleQuote attrScript")},
      {"<a onclick=\"&#39;", Ctx("stateJSSqStr", "delimDoubleQuote attrScript")},
      {"<a onclick=\"x = 1 /", Ctx("stateJS", "delimDoubleQuote attrScript")},
      {"<a onclick=\"return /", Ctx("stateJSRegexp", "delimDoubleQuote attrScript")},
      {"<a style=\"", Ctx("stateCSS", "delimDoubleQuote attrStyle")},
      {"<a style=\"background:url(", Ctx("stateCSSURL", "delimDoubleQuote attrStyle")},
      {"<a style=\"background: url('", Ctx("stateCSSSqURL", "delimDoubleQuote attrStyle")},
      {"<a style='background: URL ( \"/a?",
       Ctx("stateCSSDqURL", "delimSingleQuote urlPartQueryOrFrag attrStyle")},
      {"<a style=\"font: 'x", Ctx("stateCSSSqStr", "delimDoubleQuote urlPartPreQuery attrStyle")},
      {"<a style=\"a: 'x' ", Ctx("stateCSS", "delimDoubleQuote attrStyle")},
      {"<a style=\"x:curl(", Ctx("stateCSS", "delimDoubleQuote attrStyle")},
      {"<a style='/*", Ctx("stateCSSBlockCmt", "delimSingleQuote attrStyle")},
      {"<a style='/**/", Ctx("stateCSS", "delimSingleQuote attrStyle")},
      {"<!-- foo", Ctx("stateHTMLCmt")},
      {"<!-->", Ctx("stateHTMLCmt")},
      {"<!-- -->", Ctx("stateText")},
      {"<textarea>", Ctx("stateRCDATA", "elementTextarea")},
      {"<title>x<b>", Ctx("stateRCDATA", "elementTitle")},
      {"<title>x</title>", Ctx("stateText")},
      {"<textarea>x</TEXTAREA foo>", Ctx("stateText")},
      {"<script>", Ctx("stateJS", "elementScript")},
      {"<script >x", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"<script>x</script>", Ctx("stateText")},
      {"<script>x</scripty>", Ctx("stateJSRegexp", "elementScript")},
      {"<script>'</script>'", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"<script>/*</script>*/", Ctx("stateJS", "elementScript")},
      {"<script type=\"text/template\">", Ctx("stateText")},
      {"<script TYPE=\"TEXT/Template\">", Ctx("stateText")},
      {"<script type=\"text/javascript\">", Ctx("stateJS", "elementScript")},
      {"<script type=\" Module ; x\">", Ctx("stateJS", "elementScript")},
      {"<script type=\"\">", Ctx("stateJS", "elementScript")},
      {"<script type=", Ctx("stateBeforeValue", "attrScriptType elementScript")},
      {"<script type='", Ctx("stateAttr", "delimSingleQuote attrScriptType elementScript")},
      {"<style>", Ctx("stateCSS", "elementStyle")},
      {"<style>p { color: red }</style>", Ctx("stateText")},
      {"<style>\"</style>", Ctx("stateText")},
      {"<a:b-c", Ctx("stateTag")},
      {"</script", Ctx("stateTag")},
      {"</script>", Ctx("stateText")},
      {"<b/>", Ctx("stateText")},
      {"a < b", Ctx("stateText")},
      {"<", Ctx("stateText")},
      {"</", Ctx("stateText")},
      {"<1", Ctx("stateText")},
  };
  for (const auto& c : kCases) {
    // A default context is plain HTML text, as the row with the empty input shows by ending in
    // stateText.
    const auto r = Scan(EscapeContext{}, c.input);
    EXPECT_EQ(r.context.String(), c.want) << c.input;
  }
}

TEST(HtmlScannerTest, ScriptCode) {
  // Starting inside the script element spares the rows the tag. The element is set along with the
  // state because it is part of the printed form, and only "x</script>" is expected to lose it.
  EscapeContext script;
  script.state = HtmlState::kJS;
  script.element = ElementKind::kScript;
  // The jsCtx word tells how a following "/" would be read. After an operand it divides, so "x = 1
  // / 2" ends in jsCtxDivOp; after an operator or a word such as return it opens a regexp. "x--"
  // is a finished operand, but "x---" has one minus left over that wants another. In "`${ {a:1} }"
  // the first closing brace ends the object and the second ends the substitution, which leads back
  // to the template literal.
  const ContextCase kCases[] = {
      {"x", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"1/", Ctx("stateJS", "elementScript")},
      {"x = 1 / 2", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"return /", Ctx("stateJSRegexp", "elementScript")},
      {"return /x/", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"x = /[/]/", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"x = /\\//", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"x = /a", Ctx("stateJSRegexp", "elementScript")},
      {"typeof /", Ctx("stateJSRegexp", "elementScript")},
      {"x+", Ctx("stateJS", "elementScript")},
      {"x++", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"x--", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"x---", Ctx("stateJS", "elementScript")},
      {"x.", Ctx("stateJS", "elementScript")},
      {"42.", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"f()", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"a[0]", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"if (x) {", Ctx("stateJS", "elementScript")},
      {"x <", Ctx("stateJS", "elementScript")},
      {"\"", Ctx("stateJSDqStr", "elementScript")},
      {"'", Ctx("stateJSSqStr", "elementScript")},
      {"`", Ctx("stateJSTmplLit", "elementScript")},
      {"'a\\'b", Ctx("stateJSSqStr", "elementScript")},
      {"\"a\" ", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"`a`", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"`${", Ctx("stateJS", "elementScript")},
      {"`${ {a:1} ", Ctx("stateJS", "elementScript")},
      {"`${ {a:1} }", Ctx("stateJSTmplLit", "elementScript")},
      {"`${ `${ 1 }` }`", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"// c", Ctx("stateJSLineCmt", "elementScript")},
      {"// c\n", Ctx("stateJS", "elementScript")},
      {"x // c\xE2\x80\xA8", Ctx("stateJS", "jsCtxDivOp elementScript")},
      {"/* c", Ctx("stateJSBlockCmt", "elementScript")},
      {"/* c */", Ctx("stateJS", "elementScript")},
      {"<!-- c", Ctx("stateJSHTMLOpenCmt", "elementScript")},
      {"--> c", Ctx("stateJSHTMLCloseCmt", "elementScript")},
      {"#! c", Ctx("stateJSLineCmt", "elementScript")},
      {"x</script>", Ctx("stateText")},
      {"'</script>", Ctx("stateJSSqStr", "elementScript")},
  };
  for (const auto& c : kCases) {
    const auto r = Scan(script, c.input);
    EXPECT_EQ(r.context.String(), c.want) << c.input;
  }
}

// The printed form says nothing of brace depth, so tables that compare strings cannot notice an
// error in it. This test needs the equality operator to tell the two contexts apart.
TEST(HtmlScannerTest, TemplateLiteralBraceDepthIsPartOfTheContext) {
  EscapeContext script;
  script.state = HtmlState::kJS;
  const auto open = Scan(script, "`${ {").context;
  const auto plain = Scan(script, "{").context;
  EXPECT_EQ(open.String(), plain.String());
  EXPECT_FALSE(open == plain);
  // The single entry belongs to the one open "${", and its value 1 counts the "{" opened inside
  // it. A "}" arriving now would therefore close that brace and not the substitution.
  EXPECT_EQ(open.js_brace_depth, std::vector<int>{1});
}

TEST(HtmlScannerTest, ScriptTypeWrittenPartlyByAnActionStaysScript) {
  // The text stops inside the quoted type value, as it does when an action supplies the next part
  // of the value.
  const auto open = Scan(EscapeContext{}, "<script type=\"text/").context;
  EXPECT_EQ(Scan(open, "\">").context.String(), Ctx("stateJS", "elementScript"));
  // Joined up, the value would read text/template, which as one text makes the content plain HTML.
  // Split in two, it counts as script, since what stood between the parts is not known to the
  // scanner.
  EXPECT_EQ(Scan(open, "template\">").context.String(), Ctx("stateJS", "elementScript"));
}

// The mark is set as soon as the "=" has been read, before any quote, and the attribute's name
// matches in either case. It is gone again once the value has ended.
TEST(HtmlScannerTest, SrcdocIsMarked) {
  EXPECT_TRUE(Scan(EscapeContext{}, "<iframe srcdoc=\"").context.srcdoc);
  EXPECT_TRUE(Scan(EscapeContext{}, "<iframe SRCDOC=").context.srcdoc);
  EXPECT_FALSE(Scan(EscapeContext{}, "<iframe title=\"").context.srcdoc);
  EXPECT_FALSE(Scan(EscapeContext{}, "<iframe srcdoc=\"x\" ").context.srcdoc);
}

// The value of srcdoc is an HTML document of its own, so the context carries a second, inner
// context along with any undecided end of the text. Both must survive from one text to the next.
TEST(HtmlScannerTest, SrcdocValueIsReadAsADocument) {
  struct Case {
    std::string_view first, then;  // two texts scanned one after the other
    HtmlState inner;               // the inner document's state; kText when none is kept
    std::string_view tail;         // what is kept back for the next text
  };
  // References are decoded once: "&amp;lt;a " becomes "&lt;a ", which is still text to the inner
  // document. An end that could turn into something else is kept back, so "&l" waits, and with
  // "t;a " it makes "<a " and ends in kTag. Inside an inner attribute value a "<" opens nothing
  // and is not held.
  const Case kCases[] = {
      {"<iframe srcdoc=\"<p>", "", HtmlState::kText, ""},
      {"<iframe srcdoc=\"<a href='", "", HtmlState::kURL, ""},
      {"<iframe srcdoc=\"&lt;a href=&quot;/x", "", HtmlState::kURL, ""},
      {"<iframe srcdoc=\"&amp;lt;a ", "", HtmlState::kText, ""},
      {"<iframe srcdoc=\"<script>", "", HtmlState::kJS, ""},
      {"<iframe srcdoc=\"a <", "", HtmlState::kText, "<"},
      {"<iframe srcdoc=\"&lt;!-", "", HtmlState::kText, "<!-"},
      {"<iframe srcdoc=\"x&l", "", HtmlState::kText, "&l"},
      {"<iframe srcdoc=\"<", "a ", HtmlState::kTag, ""},
      {"<iframe srcdoc=\"&l", "t;a ", HtmlState::kTag, ""},
      {"<iframe srcdoc=\"<a title='", "<", HtmlState::kAttr, ""},
  };
  for (const auto& c : kCases) {
    // Rows with an empty second text also show that scanning nothing keeps the inner state and the
    // tail as they were.
    const EscapeContext got = Scan(Scan(EscapeContext{}, c.first).context, c.then).context;
    ASSERT_TRUE(got.srcdoc) << c.first;
    // An empty srcdoc_document stands for an inner document still in plain text, so element 0 may
    // be read only after this check.
    const HtmlState inner =
        got.srcdoc_document.empty() ? HtmlState::kText : got.srcdoc_document[0].state;
    EXPECT_EQ(StateWord(inner), StateWord(c.inner)) << c.first << c.then;
    EXPECT_EQ(got.srcdoc_tail, c.tail) << c.first << c.then;
  }
  // The value's end leaves the inner document behind.
  EXPECT_EQ(Scan(EscapeContext{}, "<iframe srcdoc=\"<a href='\"></iframe>").context,
            EscapeContext{});
}

// The expected text is the whole output, so a row with two equal strings states that the scanner
// must leave that input alone.
struct RewriteCase {
  std::string_view input;
  std::string_view want;
};

TEST(HtmlScannerTest, RewritesText) {
  const RewriteCase kCases[] = {
      {"a < b", "a &lt; b"},
      {"a<b>c", "a<b>c"},
      {"<!DOCTYPE html><p>x</p>", "<!DOCTYPE html><p>x</p>"},
      {"<!doctype html>", "<!doctype html>"},
      {"a<!-- note -->b", "ab"},
      {"a<!-- <b> -->b<!-- c -->", "ab"},
      {"<title>x<b></title>", "<title>x&lt;b></title>"},
      {"<textarea><p></textarea><p>", "<textarea>&lt;p></textarea><p>"},
      {"1 <2 and 3> 2", "1 &lt;2 and 3> 2"},
      {"<a title='<b>'>", "<a title='<b>'>"},
      {"<a title=\"<!-- x -->\">", "<a title=\"<!-- x -->\">"},
      {"<script>var x = 1; // note\nf()</script>", "<script>var x = 1; \nf()</script>"},
      {"<script>a/* x */b</script>", "<script>a b</script>"},
      {"<script>a/* x\ny */b</script>", "<script>a\nb</script>"},
      {"<script>a<!-- x\nb</script>", "<script>a\nb</script>"},
      {"<script>a--> x\nb</script>", "<script>a\nb</script>"},
      {"<script>#!x\nb</script>", "<script>\nb</script>"},
      {"<style>a /* x */ b</style>", "<style>a   b</style>"},
      {"<style>a // x\nb</style>", "<style>a \nb</style>"},
      {"<a onclick=\"a /* x */ b\">", "<a onclick=\"a /* x */ b\">"},
      {"<script>x = '<script></script>'</script>",
       "<script>x = '\\x3Cscript>\\x3C/script>'</script>"},
      {"<script>x = \"<!--\" + `</SCRIPT>` + /<script/</script>",
       "<script>x = \"\\x3C!--\" + `\\x3C/SCRIPT>` + /\\x3Cscript/</script>"},
      {"<script>x = '<b>'</script>", "<script>x = '<b>'</script>"},
  };
  for (const auto& c : kCases) {
    const auto r = Scan(EscapeContext{}, c.input);
    // A failed scan hands the input back unchanged, so without this check the rows that expect no
    // change would also pass on an error.
    EXPECT_NE(r.context.state, HtmlState::kError) << c.input << ": " << r.context.error;
    EXPECT_EQ(r.text, c.want) << c.input;
  }
}

// Starting in the middle of a comment stands for an earlier text that opened it. The HTML comment
// leaves nothing, while the space that replaces a block comment comes from the text in which it
// ends.
TEST(HtmlScannerTest, CommentSpanningRunsIsDropped) {
  EscapeContext in_comment;
  in_comment.state = HtmlState::kHTMLCmt;
  EXPECT_EQ(Scan(in_comment, " still -->after").text, "after");
  EscapeContext in_block;
  in_block.state = HtmlState::kJSBlockCmt;
  in_block.element = ElementKind::kScript;
  EXPECT_EQ(Scan(in_block, " x */y").text, " y");
}

struct FailureCase {
  std::string_view input;
  std::string_view want;  // the description
};

TEST(HtmlScannerTest, Failures) {
  // The descriptions quote the offending text, so each quoted part is escaped twice here:
  // "\"\\\"\"" in the source is "\"" in the message. What is quoted depends on the error: " b\"c>"
  // runs from behind the tag's name to the end, but the unquoted value x"y stops before the ">".
  const FailureCase kCases[] = {
      {"<a b\"c>", "\"\\\"\" in attribute name: \" b\\\"c>\""},
      {"<a <b", "\"<\" in attribute name: \" <b\""},
      {"<a b'c", "\"'\" in attribute name: \" b'c\""},
      {"<a =x>", "expected space, attr name, or end of tag, but got \"=x>\""},
      {"<a title=x\"y>", "\"\\\"\" in unquoted attr: \"x\\\"y\""},
      {"<a title=a=b>", "\"=\" in unquoted attr: \"a=b\""},
      {"<a title=`x`>", "\"`\" in unquoted attr: \"`x`\""},
      {"<script>'\\", "unfinished escape sequence in JS string: \"\\\\\""},
      {"<script>`a\\", "unfinished escape sequence in JS string: \"a\\\\\""},
      {"<script>x = /[a", "unfinished JS regexp charset: \"[a\""},
      {"<style>'a\\", "unfinished escape sequence in CSS string: \"a\\\\\""},
  };
  for (const auto& c : kCases) {
    const auto r = Scan(EscapeContext{}, c.input);
    // Failure is reported through the returned context, in its state and error fields, so callers
    // have to look at the state before they use the text.
    EXPECT_EQ(r.context.state, HtmlState::kError) << c.input;
    EXPECT_EQ(r.context.error, c.want) << c.input;
    EXPECT_EQ(r.text, c.input);
  }
}

TEST(HtmlScannerTest, AmbiguousSlashFailsAndErrorsStick) {
  EscapeContext unknown;
  unknown.state = HtmlState::kJS;
  unknown.js_ctx = JsCtx::kUnknown;
  const auto r = Scan(unknown, "/x/.test(y) + \"a long tail of text that is cut\"");
  // The quoted excerpt begins at the slash and is cut after 32 characters, which is why it breaks
  // off inside the word text.
  EXPECT_EQ(r.context.error,
            "'/' could start a division or regexp: \"/x/.test(y) + \\\"a long tail of te\"");
  // Leading white space is no token: the context stays unknown until the "/".
  EXPECT_EQ(Scan(unknown, "  /").context.state, HtmlState::kError);
  // The x is an operand and settles the unknown context, so the slash after it is a division and
  // no error.
  EXPECT_EQ(Scan(unknown, "x/").context.state, HtmlState::kJS);

  // A context that has already failed goes through unchanged: the new text is not read as a tag,
  // and the first error is the one reported.
  const auto failed = EscapeContext::Failure("earlier");
  const auto again = Scan(failed, "<a href=");
  EXPECT_EQ(again.context.state, HtmlState::kError);
  EXPECT_EQ(again.context.error, "earlier");
}

// The scanner drops comments from what it prints, so scanning its own output must end where
// scanning the template did: a comment reads as the white space the page keeps of it.
TEST(HtmlScannerTest, CommentsKeepTheScriptContextAroundThem) {
  EscapeContext script;
  script.state = HtmlState::kJS;
  script.element = ElementKind::kScript;
  // Every row has a closing brace or parenthesis before its comment, the place where the reading
  // of a later "/" is easily changed by what remains of the comment.
  for (std::string_view text :
       {"}//\r", "}// c\n", "} /* c */", ")//\n", "} <!-- c\n", "}\n--> c\n", "x = {} // c\n"}) {
    const auto once = Scan(script, text);
    const auto twice = Scan(script, once.text);
    EXPECT_EQ(twice.text, once.text) << text;
    // Whole contexts are compared, not their printed forms, so a difference in brace depth would
    // show as well.
    EXPECT_TRUE(twice.context == once.context)
        << text << ": " << once.context.String() << " then " << twice.context.String();
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
