#include "pagetemplate/escape/action_steps.hpp"

#include <utility>

namespace vellum::pagetemplate {

bool OutsideSrcdocText(const EscapeContext& c) {
  return c.srcdoc && (!c.srcdoc_document.empty() || !c.srcdoc_tail.empty());
}

bool IsDocumentDataURL(const EscapeContext& c) {
  if (c.data_url != 2) return false;
  const auto& t = c.data_type;
  return t.find("html") != std::string::npos || t.find("svg") != std::string::npos ||
         t.find("xml") != std::string::npos;
}

namespace {

// The steps for a value in a URL (of an attribute, or in a style string or url( )), or the
// words of the refusal where no escaping keeps the value inert. Updates what `c` says of the
// URL's scheme.
std::string_view URLSteps(EscapeContext& c, bool scheme_follows, std::vector<EscaperId>& s) {
  using S = HtmlState;
  const bool css_string = c.state == S::kCSSDqStr || c.state == S::kCSSSqStr;
  if (c.script_url) return kInScriptURL;
  if (c.data_url == 1) return kInDataMediaType;
  if (c.data_url == 2 && (c.frame || IsDocumentDataURL(c))) return kInDataDocument;
  if (c.scheme_open) {
    if (scheme_follows) {
      // The text after the value ends the scheme: the value is the scheme.
      if (c.url_part != UrlPart::kNone || c.scheme_by_value || !c.url_scheme.empty()) {
        return kInScheme;
      }
      s.push_back(EscaperId::kURLSchemeFilter);
      c.url_part = UrlPart::kPreQuery;
      return {};
    }
    if (c.url_part == UrlPart::kPreQuery) {
      // Text before the value could be the start of a scheme that a ":" in the value ends.
      s.push_back(EscaperId::kURLSchemeBreak);
    }
    c.scheme_by_value = true;
  }
  if (c.url_list && c.url_part != UrlPart::kQueryOrFrag && c.url_part != UrlPart::kUnknown) {
    // A printed ";" begins another URL, which must be filtered like the first.
    s.push_back(EscaperId::kURLListEscape);
    return {};
  }
  switch (c.url_part) {
    case UrlPart::kNone:
      s.push_back(EscaperId::kURLFilter);
      s.push_back(css_string ? EscaperId::kCSSEscape : EscaperId::kURLNormalise);
      break;
    case UrlPart::kPreQuery:
      s.push_back(css_string ? EscaperId::kCSSEscape : EscaperId::kURLNormalise);
      break;
    case UrlPart::kQueryOrFrag:
      s.push_back(EscaperId::kURLEscape);
      break;
    case UrlPart::kUnknown:
      return " appears in an ambiguous context within a URL";
  }
  return {};
}

}  // namespace

ActionSteps StepsForAction(EscapeContext c, bool scheme_follows) {
  using S = HtmlState;
  ActionSteps r;
  auto& s = r.steps;
  auto refuse = [&](std::string_view why) {
    r.steps.clear();
    r.refusal = why;
    r.after = std::move(c);
    return std::move(r);
  };
  const bool in_content = c.state != S::kTag && c.state != S::kAttrName && c.delim == Delim::kNone;
  if (in_content && c.url_map && c.element == ElementKind::kScript) return refuse(kInURLMap);
  // A browser reads script and style inside svg or math with character references decoded:
  // the value is escaped for the script or style, then as in an attribute value.
  const bool decoded_again = in_content && c.foreign_content && c.state != S::kRCDATA;
  if (decoded_again && c.foreign_markup) return refuse(kInForeignContent);
  const bool script = c.state == S::kJS || IsScriptLiteralState(c.state);
  if (script && c.js_diverged) return refuse(kAfterDivergedSlash);
  switch (c.state) {
    case S::kError:
    case S::kDead:
      r.after = std::move(c);
      return r;
    case S::kURL:
    case S::kCSSDqStr:
    case S::kCSSSqStr:
    case S::kCSSDqURL:
    case S::kCSSSqURL:
    case S::kCSSURL: {
      const std::string_view why = URLSteps(c, scheme_follows, s);
      if (!why.empty()) return refuse(why);
      break;
    }
    case S::kJS:
      s.push_back(EscaperId::kJSValEscape);
      c.js_ctx = JsCtx::kDivOp;  // a value: a "/" after it divides
      c.js_guessed = false;
      c.js_dot = false;
      break;
    case S::kJSDqStr:
    case S::kJSSqStr:
      s.push_back(EscaperId::kJSStrEscape);
      break;
    case S::kJSTmplLit:
      s.push_back(EscaperId::kJSTmplLitEscape);
      break;
    case S::kJSRegexp:
      s.push_back(EscaperId::kJSRegexpEscape);
      if (c.js_either) s.push_back(EscaperId::kJSRegexpEitherReading);
      break;
    case S::kCSS:
      s.push_back(EscaperId::kCSSValueFilter);
      break;
    case S::kText:
    case S::kRCDATA:
      s.push_back(EscaperId::kHTMLEscape);
      break;
    case S::kAttr:
      // Inside srcdoc the decoded value is parsed as a document of its own.
      if (c.srcdoc) {
        if (OutsideSrcdocText(c)) return refuse(kOutsideSrcdocText);
        s.push_back(EscaperId::kHTMLEscape);
      }
      // The attributeName of an animation: the value names the attribute it writes.
      if (c.attr == AttrKind::kAttributeName) s.push_back(EscaperId::kAttrNameFilter);
      break;
    case S::kTag:
    case S::kAttrName:
      c.state = S::kAttrName;
      c.attr_name.clear();
      c.name_by_value = true;
      s.push_back(EscaperId::kAttrNameFilter);
      break;
    case S::kSrcset:
      s.push_back(EscaperId::kSrcsetEscape);
      break;
    case S::kAfterName:
    case S::kBeforeValue:
    case S::kHTMLCmt:
    case S::kJSBlockCmt:
    case S::kJSLineCmt:
    case S::kJSHTMLOpenCmt:
    case S::kJSHTMLCloseCmt:
    case S::kCSSBlockCmt:
    case S::kCSSLineCmt:
      s.push_back(EscaperId::kCommentStep);
      break;
  }
  // After a guessed division, where a regular expression could still be read.
  if (script && c.state != S::kJSRegexp && c.regexp_shadow) {
    s.push_back(c.state == S::kJS ? EscaperId::kJSEitherReading
                                  : EscaperId::kJSLiteralEitherReading);
  }
  if (decoded_again && !s.empty() && s.back() != EscaperId::kCommentStep) {
    s.push_back(EscaperId::kAttrEscape);
  }
  switch (c.delim) {
    case Delim::kNone:
      break;
    case Delim::kSpaceOrTagEnd:
      s.push_back(EscaperId::kUnquotedAttrEscape);
      break;
    case Delim::kDoubleQuote:
    case Delim::kSingleQuote:
      s.push_back(EscaperId::kAttrEscape);
      break;
  }
  // Last, on the bytes as they land: the value may not continue a reference the text began.
  if (c.open_reference && !s.empty()) s.push_back(EscaperId::kReferenceBreak);
  r.after = std::move(c);
  return r;
}

}  // namespace vellum::pagetemplate
