#include "pagetemplate/escape_context.hpp"

#include <gtest/gtest.h>

namespace vellum::pagetemplate {
namespace {

TEST(EscapeContextTest, PrintForm) {
  EXPECT_EQ(EscapeContext{}.String(),
            "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}");
  EscapeContext c;
  c.state = EscapeState::kCSSSqURL;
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
  a.state = EscapeState::kJS;
  EscapeContext b = a;
  EXPECT_EQ(a, b);
  b.js_brace_depth.push_back(0);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(a.String(), b.String());
  b = a;
  b.srcdoc = true;
  EXPECT_FALSE(a == b);
}

TEST(EscapeContextTest, StateClasses) {
  struct Case {
    EscapeState state;
    bool comment;
    bool literal;
  };
  const Case kCases[] = {
      {EscapeState::kHTMLCmt, true, false},        {EscapeState::kJSLineCmt, true, false},
      {EscapeState::kJSHTMLCloseCmt, true, false}, {EscapeState::kCSSBlockCmt, true, false},
      {EscapeState::kJSDqStr, false, true},        {EscapeState::kJSTmplLit, false, true},
      {EscapeState::kJSRegexp, false, true},       {EscapeState::kCSSDqStr, false, false},
      {EscapeState::kText, false, false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsCommentState(c.state), c.comment) << StateWord(c.state);
    EXPECT_EQ(IsScriptLiteralState(c.state), c.literal) << StateWord(c.state);
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
