/*
 * Turns an escaping context into readable text, builds the context that stands for a failure, and
 * sorts states into comments and script literals. String calls the word functions, one for each
 * enumeration it prints, and joins their answers in a fixed order. Failure stores the description
 * that String later prints last. The two predicates let scanning code ask about a group of states
 * without listing them.
 */
#include "pagetemplate/escape_context.hpp"

namespace vellum::pagetemplate {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a state is added. The return after it catches a value outside the enumeration.
std::string_view StateWord(EscapeState s) {
  switch (s) {
    case EscapeState::kText:
      return "stateText";
    case EscapeState::kTag:
      return "stateTag";
    case EscapeState::kAttrName:
      return "stateAttrName";
    case EscapeState::kAfterName:
      return "stateAfterName";
    case EscapeState::kBeforeValue:
      return "stateBeforeValue";
    case EscapeState::kHTMLCmt:
      return "stateHTMLCmt";
    case EscapeState::kRCDATA:
      return "stateRCDATA";
    case EscapeState::kAttr:
      return "stateAttr";
    case EscapeState::kURL:
      return "stateURL";
    case EscapeState::kSrcset:
      return "stateSrcset";
    case EscapeState::kJS:
      return "stateJS";
    case EscapeState::kJSDqStr:
      return "stateJSDqStr";
    case EscapeState::kJSSqStr:
      return "stateJSSqStr";
    case EscapeState::kJSTmplLit:
      return "stateJSTmplLit";
    case EscapeState::kJSRegexp:
      return "stateJSRegexp";
    case EscapeState::kJSBlockCmt:
      return "stateJSBlockCmt";
    case EscapeState::kJSLineCmt:
      return "stateJSLineCmt";
    case EscapeState::kJSHTMLOpenCmt:
      return "stateJSHTMLOpenCmt";
    case EscapeState::kJSHTMLCloseCmt:
      return "stateJSHTMLCloseCmt";
    case EscapeState::kCSS:
      return "stateCSS";
    case EscapeState::kCSSDqStr:
      return "stateCSSDqStr";
    case EscapeState::kCSSSqStr:
      return "stateCSSSqStr";
    case EscapeState::kCSSDqURL:
      return "stateCSSDqURL";
    case EscapeState::kCSSSqURL:
      return "stateCSSSqURL";
    case EscapeState::kCSSURL:
      return "stateCSSURL";
    case EscapeState::kCSSBlockCmt:
      return "stateCSSBlockCmt";
    case EscapeState::kCSSLineCmt:
      return "stateCSSLineCmt";
    case EscapeState::kError:
      return "stateError";
    case EscapeState::kDead:
      return "stateDead";
  }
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

std::string_view JsCtxWord(JsCtx j) {
  switch (j) {
    case JsCtx::kRegexp:
      return "jsCtxRegexp";
    case JsCtx::kDivOp:
      return "jsCtxDivOp";
    case JsCtx::kUnknown:
      return "jsCtxUnknown";
  }
  // JsCtx has no "none" word to fall back on, so a value outside the enumeration prints like
  // kRegexp.
  return "jsCtxRegexp";
}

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
  }
  return "elementNone";
}

// Plain script code in a script element can print as "{stateJS delimNone urlPartNone jsCtxRegexp
// attrNone elementScript <nil>}". Brace depths, the guess flag and the shadow flags are left out,
// so two contexts that print alike may still differ.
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
  // The description is printed in kError alone; in any other state the last word is "<nil>",
  // whatever error holds.
  out += state == EscapeState::kError ? error : "<nil>";
  out += '}';
  return out;
}

// Starts from a fresh context, so a scanner that assigns the result over its own context drops the
// open braces, delimiter and guesses it had gathered. Text quoted in the description must be built
// before that assignment.
EscapeContext EscapeContext::Failure(std::string description) {
  EscapeContext c;
  c.state = EscapeState::kError;
  c.error = std::move(description);
  return c;
}

// The script scanner drops the text read in these states from what it takes as written. A new
// comment state has to be added by hand, since the default answers false without a warning.
bool IsCommentState(EscapeState s) {
  switch (s) {
    case EscapeState::kHTMLCmt:
    case EscapeState::kJSBlockCmt:
    case EscapeState::kJSLineCmt:
    case EscapeState::kJSHTMLOpenCmt:
    case EscapeState::kJSHTMLCloseCmt:
    case EscapeState::kCSSBlockCmt:
    case EscapeState::kCSSLineCmt:
      return true;
    default:
      return false;
  }
}

bool IsScriptLiteralState(EscapeState s) {
  // Template literals and regular expressions count as well as quoted strings; script code and
  // script comments do not.
  return s == EscapeState::kJSDqStr || s == EscapeState::kJSSqStr || s == EscapeState::kJSTmplLit ||
         s == EscapeState::kJSRegexp;
}

}  // namespace vellum::pagetemplate
