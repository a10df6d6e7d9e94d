/*
 * Checks what StepsForAction decides for one printed value: the escapers to run, the context that
 * holds after the value, or a refusal. Contexts are filled in by hand instead of being reached by
 * parsing a template, so a row can name just the fields it depends on and leave the others at
 * their defaults. The long table goes through Names, which turns a result into one comparable
 * string; the two shorter tests read the result's fields directly.
 */
#include "pagetemplate/escape/action_steps.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vellum::pagetemplate {
namespace {

using S = HtmlState;

// The step names without their common prefix, joined by spaces; "refused" when no value may
// be printed.
std::string Names(const ActionSteps& r) {
  // The refusal is looked at before the steps, so a refused value reads "refused" whatever its
  // steps hold. An empty result therefore means neither a refusal nor a step, as for kError and
  // kDead.
  if (!r.refusal.empty()) return "refused";
  std::string out;
  for (const EscaperId id : r.steps) {
    std::string_view name = EscaperName(id);
    // Cuts by length, without looking at the characters: the prefix has 8, so
    // "_vellum_attrEscaper" becomes "attrEscaper". A name shorter than 8 characters would break
    // the precondition of remove_prefix.
    name.remove_prefix(std::string_view("_vellum_").size());
    if (!out.empty()) out += ' ';
    out += name;
  }
  return out;
}

// The wanted string fixes the order of the steps as well as their choice. In a double-quoted URL
// the start takes "urlFilter urlNormalizer attrEscaper", while a value after the "?" takes
// "urlEscaper attrEscaper": it can no longer supply the scheme, so the filter falls away.
TEST(ActionStepsTest, StepsByContext) {
  struct Case {
    HtmlState state;
    Delim delim;
    UrlPart url_part;
    bool srcdoc;
    // With srcdoc set, an empty tail gives "htmlEscaper attrEscaper", while a tail of "<" turns
    // the same context into a refusal.
    std::string_view srcdoc_tail;
    std::string_view want;
  };
  constexpr auto kNoDelim = Delim::kNone;
  constexpr auto kNoUrl = UrlPart::kNone;
  const Case kCases[] = {
      {S::kError, kNoDelim, kNoUrl, false, "", ""},
      {S::kDead, kNoDelim, kNoUrl, false, "", ""},
      // URLs in attributes and in style.
      {S::kURL, Delim::kDoubleQuote, kNoUrl, false, "", "urlFilter urlNormalizer attrEscaper"},
      {S::kURL, Delim::kDoubleQuote, UrlPart::kPreQuery, false, "", "urlNormalizer attrEscaper"},
      {S::kURL, Delim::kDoubleQuote, UrlPart::kQueryOrFrag, false, "", "urlEscaper attrEscaper"},
      {S::kURL, Delim::kDoubleQuote, UrlPart::kUnknown, false, "", "refused"},
      {S::kCSSDqStr, kNoDelim, kNoUrl, false, "", "urlFilter cssEscaper"},
      {S::kCSSSqStr, kNoDelim, UrlPart::kPreQuery, false, "", "cssEscaper"},
      {S::kCSSDqURL, kNoDelim, kNoUrl, false, "", "urlFilter urlNormalizer"},
      {S::kCSSSqURL, kNoDelim, UrlPart::kPreQuery, false, "", "urlNormalizer"},
      {S::kCSSURL, kNoDelim, UrlPart::kQueryOrFrag, false, "", "urlEscaper"},
      {S::kCSSURL, kNoDelim, UrlPart::kUnknown, false, "", "refused"},
      // Script and style.
      {S::kJS, kNoDelim, kNoUrl, false, "", "jsValEscaper"},
      {S::kJSDqStr, kNoDelim, kNoUrl, false, "", "jsStrEscaper"},
      {S::kJSSqStr, Delim::kSingleQuote, kNoUrl, false, "", "jsStrEscaper attrEscaper"},
      {S::kJSTmplLit, kNoDelim, kNoUrl, false, "", "jsTmplLitEscaper"},
      {S::kJSRegexp, kNoDelim, kNoUrl, false, "", "jsRegexpEscaper"},
      {S::kCSS, Delim::kSpaceOrTagEnd, kNoUrl, false, "", "cssValueFilter unquotedAttrEscaper"},
      // HTML.
      {S::kText, kNoDelim, kNoUrl, false, "", "htmlEscaper"},
      {S::kRCDATA, kNoDelim, kNoUrl, false, "", "htmlEscaper"},
      {S::kAttr, Delim::kDoubleQuote, kNoUrl, false, "", "attrEscaper"},
      {S::kAttr, Delim::kSpaceOrTagEnd, kNoUrl, false, "", "unquotedAttrEscaper"},
      {S::kAttr, kNoDelim, kNoUrl, false, "", ""},
      {S::kAttr, Delim::kDoubleQuote, kNoUrl, true, "", "htmlEscaper attrEscaper"},
      {S::kAttr, Delim::kDoubleQuote, kNoUrl, true, "<", "refused"},
      {S::kTag, kNoDelim, kNoUrl, false, "", "attrNameFilter"},
      {S::kAttrName, kNoDelim, kNoUrl, false, "", "attrNameFilter"},
      {S::kSrcset, Delim::kSingleQuote, kNoUrl, false, "", "srcsetEscaper attrEscaper"},
      // Where a printed value disappears.
      {S::kAfterName, kNoDelim, kNoUrl, false, "", "commentEscaper"},
      {S::kBeforeValue, kNoDelim, kNoUrl, false, "", "commentEscaper"},
      {S::kHTMLCmt, kNoDelim, kNoUrl, false, "", "commentEscaper"},
      {S::kJSBlockCmt, kNoDelim, kNoUrl, false, "", "commentEscaper"},
      {S::kJSLineCmt, kNoDelim, kNoUrl, false, "", "commentEscaper"},
      {S::kJSHTMLOpenCmt, kNoDelim, kNoUrl, false, "", "commentEscaper"},
      {S::kJSHTMLCloseCmt, kNoDelim, kNoUrl, false, "", "commentEscaper"},
      {S::kCSSBlockCmt, Delim::kDoubleQuote, kNoUrl, false, "", "commentEscaper attrEscaper"},
      {S::kCSSLineCmt, kNoDelim, kNoUrl, false, "", "commentEscaper"},
  };
  for (const auto& c : kCases) {
    // A new context for each row, so that nothing set by one row reaches the next.
    EscapeContext in;
    in.state = c.state;
    in.delim = c.delim;
    in.url_part = c.url_part;
    in.srcdoc = c.srcdoc;
    in.srcdoc_tail = c.srcdoc_tail;
    const ActionSteps got = StepsForAction(in);
    EXPECT_EQ(Names(got), c.want) << in.String();
  }
}

// Rows set only the state, so js_ctx starts at its default, and kJS is the one row that expects it
// to change. A value printed in kTag is itself an attribute name, which is why the state moves on
// to kAttrName.
TEST(ActionStepsTest, ContextAfterTheValue) {
  struct Case {
    HtmlState state;
    HtmlState want_state;
    JsCtx want_js_ctx;
  };
  const Case kCases[] = {
      {S::kJS, S::kJS, JsCtx::kDivOp},  // a "/" after a value divides
      {S::kTag, S::kAttrName, JsCtx::kRegexp}, {S::kAttrName, S::kAttrName, JsCtx::kRegexp},
      {S::kText, S::kText, JsCtx::kRegexp},    {S::kJSDqStr, S::kJSDqStr, JsCtx::kRegexp},
  };
  for (const auto& c : kCases) {
    EscapeContext in;
    in.state = c.state;
    const ActionSteps got = StepsForAction(in);
    EXPECT_EQ(got.after.state, c.want_state) << in.String();
    EXPECT_EQ(got.after.js_ctx, c.want_js_ctx) << in.String();
  }
}

// The URL refusal starts with a space because it is put behind the action's own text, giving a
// message such as {{"/"}} appears in an ambiguous context within a URL.
TEST(ActionStepsTest, RefusalsSayWhy) {
  EscapeContext url;
  url.state = S::kURL;
  url.url_part = UrlPart::kUnknown;
  EXPECT_EQ(StepsForAction(url).refusal, " appears in an ambiguous context within a URL");

  EscapeContext srcdoc;
  srcdoc.state = S::kAttr;
  srcdoc.delim = Delim::kDoubleQuote;
  srcdoc.srcdoc = true;
  // The inner document stands inside a tag here, which is enough to refuse the value even though
  // the outer attribute is an ordinary quoted one.
  srcdoc.srcdoc_document.emplace_back().state = S::kTag;
  EXPECT_EQ(StepsForAction(srcdoc).refusal, kOutsideSrcdocText);
  // Checked on its own because Names stops at the refusal and would not show leftover steps.
  EXPECT_TRUE(StepsForAction(srcdoc).steps.empty());
}

}  // namespace
}  // namespace vellum::pagetemplate
