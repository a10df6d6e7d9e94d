/*
 * Gives each enum value of an escape context a fixed word, joins those words into the context's
 * printed form, builds failed contexts and sorts states into groups. The word functions are pure
 * lookups that return views of string literals, so a result stays valid for the whole run and
 * nothing is shared between calls. String() calls them in a fixed order and adds the failure text
 * last. The same words appear in the names of template copies, as in
 * "row$vellum_stateAttr_delimDoubleQuote", so changing one changes more than diagnostics.
 */
#include "pagetemplate/escape/escape_context.hpp"

namespace vellum::pagetemplate {

// The switch has no default label, so a compiler that checks enum switches can point out a state
// added without a word. Two states must not share a word, or they would print alike.
std::string_view StateWord(HtmlState s) {
  switch (s) {
    case HtmlState::kText:
      return "stateText";
    case HtmlState::kTag:
      return "stateTag";
    case HtmlState::kAttrName:
      return "stateAttrName";
    case HtmlState::kAfterName:
      return "stateAfterName";
    case HtmlState::kBeforeValue:
      return "stateBeforeValue";
    case HtmlState::kHTMLCmt:
      return "stateHTMLCmt";
    case HtmlState::kRCDATA:
      return "stateRCDATA";
    case HtmlState::kAttr:
      return "stateAttr";
    case HtmlState::kURL:
      return "stateURL";
    case HtmlState::kSrcset:
      return "stateSrcset";
    case HtmlState::kJS:
      return "stateJS";
    case HtmlState::kJSDqStr:
      return "stateJSDqStr";
    case HtmlState::kJSSqStr:
      return "stateJSSqStr";
    case HtmlState::kJSTmplLit:
      return "stateJSTmplLit";
    case HtmlState::kJSRegexp:
      return "stateJSRegexp";
    case HtmlState::kJSBlockCmt:
      return "stateJSBlockCmt";
    case HtmlState::kJSLineCmt:
      return "stateJSLineCmt";
    case HtmlState::kJSHTMLOpenCmt:
      return "stateJSHTMLOpenCmt";
    case HtmlState::kJSHTMLCloseCmt:
      return "stateJSHTMLCloseCmt";
    case HtmlState::kCSS:
      return "stateCSS";
    case HtmlState::kCSSDqStr:
      return "stateCSSDqStr";
    case HtmlState::kCSSSqStr:
      return "stateCSSSqStr";
    case HtmlState::kCSSDqURL:
      return "stateCSSDqURL";
    case HtmlState::kCSSSqURL:
      return "stateCSSSqURL";
    case HtmlState::kCSSURL:
      return "stateCSSURL";
    case HtmlState::kCSSBlockCmt:
      return "stateCSSBlockCmt";
    case HtmlState::kCSSLineCmt:
      return "stateCSSLineCmt";
    case HtmlState::kError:
      return "stateError";
    case HtmlState::kDead:
      return "stateDead";
  }
  // Reached only for a value outside the enumerators, which then reads as a failure and not as a
  // usable state.
  return "stateError";
}

std::string_view DelimWord(Delim d) {
  switch (d) {
    case Delim::kNone:
      return "delimNone";
    case Delim::kDoubleQuote:
      return "delimDoubleQuote";
    case Delim::kSingleQuote:
      return "delimSingleQuote";
    case Delim::kSpaceOrTagEnd:
      return "delimSpaceOrTagEnd";
  }
  return "delimNone";
}

std::string_view UrlPartWord(UrlPart u) {
  switch (u) {
    case UrlPart::kNone:
      return "urlPartNone";
    case UrlPart::kPreQuery:
      return "urlPartPreQuery";
    case UrlPart::kQueryOrFrag:
      return "urlPartQueryOrFrag";
    case UrlPart::kUnknown:
      return "urlPartUnknown";
  }
  return "urlPartNone";
}

// There is no "none" value here: kRegexp is the starting value of a context, so contexts outside
// script print jsCtxRegexp too.
std::string_view JsCtxWord(JsCtx j) {
  switch (j) {
    case JsCtx::kRegexp:
      return "jsCtxRegexp";
    case JsCtx::kDivOp:
      return "jsCtxDivOp";
    case JsCtx::kUnknown:
      return "jsCtxUnknown";
  }
  return "jsCtxRegexp";
}

// The "attr" prefix keeps these words apart from the state words: kURL gives "attrURL" here and
// "stateURL" there.
std::string_view AttrKindWord(AttrKind a) {
  switch (a) {
    case AttrKind::kNone:
      return "attrNone";
    case AttrKind::kScript:
      return "attrScript";
    case AttrKind::kScriptType:
      return "attrScriptType";
    case AttrKind::kStyle:
      return "attrStyle";
    case AttrKind::kURL:
      return "attrURL";
    case AttrKind::kSrcset:
      return "attrSrcset";
    case AttrKind::kAttributeName:
      return "attrAttributeName";
  }
  return "attrNone";
}

std::string_view ElementKindWord(ElementKind e) {
  switch (e) {
    case ElementKind::kNone:
      return "elementNone";
    case ElementKind::kScript:
      return "elementScript";
    case ElementKind::kStyle:
      return "elementStyle";
    case ElementKind::kTextarea:
      return "elementTextarea";
    case ElementKind::kTitle:
      return "elementTitle";
    case ElementKind::kXmp:
      return "elementXmp";
    case ElementKind::kIframe:
      return "elementIframe";
    case ElementKind::kNoembed:
      return "elementNoembed";
    case ElementKind::kNoframes:
      return "elementNoframes";
    case ElementKind::kNoscript:
      return "elementNoscript";
    case ElementKind::kPlaintext:
      return "elementPlaintext";
  }
  return "elementNone";
}

// Contexts that differ only in bookkeeping fields, such as srcdoc or js_brace_depth, print the
// same yet compare unequal, so this text can't replace operator==. A default context with kAttr
// and kDoubleQuote set prints "{stateAttr delimDoubleQuote urlPartNone jsCtxRegexp attrNone
// elementNone <nil>}".
std::string EscapeContext::String() const {
  std::string out = "{";
  out += StateWord(state);
  out += ' ';
  out += DelimWord(delim);
  out += ' ';
  out += UrlPartWord(url_part);
  out += ' ';
  out += JsCtxWord(js_ctx);
  out += ' ';
  out += AttrKindWord(attr);
  out += ' ';
  out += ElementKindWord(element);
  out += ' ';
  // The error text is read only in kError; in other states it is ignored even if set.
  out += state == HtmlState::kError ? error : "<nil>";
  out += '}';
  return out;
}

// All other fields keep their defaults, so error_where, error_line and error_place start out empty
// and a caller that knows the place has to set them.
EscapeContext EscapeContext::Failure(std::string description) {
  EscapeContext c;
  c.state = HtmlState::kError;
  c.error = std::move(description);
  return c;
}

bool IsCommentState(HtmlState s) {
  switch (s) {
    case HtmlState::kHTMLCmt:
    case HtmlState::kJSBlockCmt:
    case HtmlState::kJSLineCmt:
    case HtmlState::kJSHTMLOpenCmt:
    case HtmlState::kJSHTMLCloseCmt:
    case HtmlState::kCSSBlockCmt:
    case HtmlState::kCSSLineCmt:
      return true;
    // A new comment state must be added above, since the default label would quietly class it as
    // ordinary.
    default:
      return false;
  }
}

// Meaningful only when IsCommentState(s) is true: a state such as kText also gets 2.
std::size_t CommentOpenerLength(HtmlState s) {
  switch (s) {
    case HtmlState::kHTMLCmt:
    case HtmlState::kJSHTMLOpenCmt:
      return 4;
    case HtmlState::kJSHTMLCloseCmt:
      return 3;
    default:
      return 2;
  }
}

// Style strings and script comments give false, as does plain script code (kJS).
bool IsScriptLiteralState(HtmlState s) {
  return s == HtmlState::kJSDqStr || s == HtmlState::kJSSqStr || s == HtmlState::kJSTmplLit ||
         s == HtmlState::kJSRegexp;
}

}  // namespace vellum::pagetemplate
