/*
 * Checks the value that tells the template escaper where in a page it stands. Its printed form
 * names six enum fields and an error text, while equality also covers the brace stack and the
 * srcdoc flag. Two unequal contexts may therefore print alike, so a test must compare the contexts
 * and not their strings.
 */
#include "pagetemplate/escape/escape_context.hpp"

#include <gtest/gtest.h>

namespace vellum::pagetemplate {
namespace {

TEST(EscapeContextTest, PrintForm) {
  EXPECT_EQ(EscapeContext{}.String(),
            "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}");
  EscapeContext c;
  c.state = HtmlState::kCSSSqURL;
  c.delim = Delim::kSpaceOrTagEnd;
  c.url_part = UrlPart::kUnknown;
  c.js_ctx = JsCtx::kUnknown;
  c.attr = AttrKind::kScriptType;
  c.element = ElementKind::kTextarea;
  EXPECT_EQ(c.String(),
            "{stateCSSSqURL delimSpaceOrTagEnd urlPartUnknown jsCtxUnknown attrScriptType "
            "elementTextarea <nil>}");
  EXPECT_EQ(EscapeContext::Failure("why").String(),
            "{stateError delimNone urlPartNone jsCtxRegexp attrNone elementNone why}");
}

TEST(EscapeContextTest, EqualityCoversTheUnprintedFields) {
  EscapeContext a;
  a.state = HtmlState::kJS;
  EscapeContext b = a;
  EXPECT_EQ(a, b);
  // Pushing a depth of 0 still makes the stack non-empty, and that alone must break equality.
  b.js_brace_depth.push_back(0);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.String(), b.String());
  b = a;
  b.srcdoc = true;
  EXPECT_FALSE(a == b);
}

TEST(EscapeContextTest, StateClasses) {
  struct Case {
    HtmlState state;
    bool comment;
    bool literal;
  };
  const Case kCases[] = {
      {HtmlState::kHTMLCmt, true, false},        {HtmlState::kJSLineCmt, true, false},
      {HtmlState::kJSHTMLCloseCmt, true, false}, {HtmlState::kCSSBlockCmt, true, false},
      {HtmlState::kJSDqStr, false, true},        {HtmlState::kJSTmplLit, false, true},
      {HtmlState::kJSRegexp, false, true},       {HtmlState::kCSSDqStr, false, false},
      {HtmlState::kText, false, false},
  };
  // kCSSDqStr expects false twice: the literal class concerns script strings, not CSS ones.
  for (const auto& c : kCases) {
    EXPECT_EQ(IsCommentState(c.state), c.comment) << StateWord(c.state);
    EXPECT_EQ(IsScriptLiteralState(c.state), c.literal) << StateWord(c.state);
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
