#include "pagetemplate/escape/html_scanner.hpp"

#include <algorithm>
#include <cassert>
#include <utility>

#include "pagetemplate/escape/script_scanner.hpp"
#include "pagetemplate/exec/escape_functions.hpp"
#include "pagetemplate/html/attribute_table.hpp"
#include "pagetemplate/html/character_references.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace vellum::pagetemplate {
namespace {

using S = HtmlState;
using text::AsciiLower;
using text::IsAsciiAlnum;
using text::IsAsciiDigit;
using text::IsAsciiLetter;
using text::IsHTMLSpace;
constexpr auto npos = std::string_view::npos;

// `s` cut to at most `max_chars` characters (0: no cut), then in double quotes with
// backslash escapes for quotes, backslashes and characters that do not print.
std::string QuoteForMessage(std::string_view s, std::size_t max_chars = 0) {
  return max_chars == 0 ? text::Quote(s) : text::QuoteCut(s, max_chars);
}

std::size_t SkipSpace(std::string_view s, std::size_t i) {
  while (i < s.size() && IsHTMLSpace(s[i])) ++i;
  return i;
}

// The transition functions T<state> read text in one state of the scanner. Each is given the
// context `c` at the start of `s`; it reads `s` from its start up to the point where `c` moves
// on (usually to another state) or to its end, leaves in `c` the context at that point, and
// returns the bytes it read, 0 only when it changed `c`. A failure leaves a failed context in
// `c`. Transition picks the function for `c.state`; ScanText calls it until the text is read.

// ---------------------------------------------------------------------------------------
// Document rules.

std::string_view ElementName(ElementKind e) {
  switch (e) {
    case ElementKind::kScript:
      return "script";
    case ElementKind::kStyle:
      return "style";
    case ElementKind::kTextarea:
      return "textarea";
    case ElementKind::kTitle:
      return "title";
    case ElementKind::kXmp:
      return "xmp";
    case ElementKind::kIframe:
      return "iframe";
    case ElementKind::kNoembed:
      return "noembed";
    case ElementKind::kNoframes:
      return "noframes";
    case ElementKind::kNoscript:
      return "noscript";
    case ElementKind::kPlaintext:  // has no end tag
    case ElementKind::kNone:
      break;
  }
  return "";
}

ElementKind ElementForTag(std::string_view lower_name) {
  static constexpr std::pair<std::string_view, ElementKind> kSpecial[] = {
      {"script", ElementKind::kScript},     {"style", ElementKind::kStyle},
      {"textarea", ElementKind::kTextarea}, {"title", ElementKind::kTitle},
      {"xmp", ElementKind::kXmp},           {"iframe", ElementKind::kIframe},
      {"noembed", ElementKind::kNoembed},   {"noframes", ElementKind::kNoframes},
      {"noscript", ElementKind::kNoscript}, {"plaintext", ElementKind::kPlaintext},
  };
  for (const auto& [name, kind] : kSpecial) {
    if (lower_name == name) return kind;
  }
  return ElementKind::kNone;
}

HtmlState ContentState(ElementKind e) {
  switch (e) {
    case ElementKind::kScript:
      return S::kJS;
    case ElementKind::kStyle:
      return S::kCSS;
    case ElementKind::kTextarea:
    case ElementKind::kTitle:
    case ElementKind::kXmp:
    case ElementKind::kIframe:
    case ElementKind::kNoembed:
    case ElementKind::kNoframes:
    case ElementKind::kNoscript:
    case ElementKind::kPlaintext:
      return S::kRCDATA;
    case ElementKind::kNone:
      break;
  }
  return S::kText;
}

HtmlState AttrStartState(AttrKind a) {
  switch (a) {
    case AttrKind::kURL:
      return S::kURL;
    case AttrKind::kScript:
      return S::kJS;
    case AttrKind::kStyle:
      return S::kCSS;
    case AttrKind::kSrcset:
      return S::kSrcset;
    case AttrKind::kNone:
    case AttrKind::kScriptType:
    case AttrKind::kAttributeName:
      break;
  }
  return S::kAttr;
}

// The offset of the end tag of element content ("</name" then ">", white space or "/"), or
// npos.
std::size_t FindEndTag(std::string_view s, std::string_view name) {
  std::size_t k = 0;
  while (true) {
    const auto i = s.find("</", k);
    if (i == npos) return npos;
    const auto after = i + 2 + name.size();
    if (after < s.size() && text::StartsWithIgnoreCase(s.substr(i + 2), name)) {
      const char c = s[after];
      if (c == '>' || c == '/' || IsHTMLSpace(c)) return i;
    }
    k = i + 2;
  }
}

// SVG elements whose to, from, by and values write the attribute that attributeName names.
bool IsAnimationTag(std::string_view lower_name) {
  return lower_name == "set" || lower_name == "animate";
}

bool IsFrameTag(std::string_view lower_name) {
  return lower_name == "iframe" || lower_name == "frame" || lower_name == "object" ||
         lower_name == "embed";
}

// A context at a new point of the document, keeping only which foreign elements are open.
EscapeContext Fresh(const EscapeContext& c) {
  EscapeContext t;
  t.foreign_depth = c.foreign_depth;
  t.script_data = c.script_data;
  return t;
}

// The context in a tag between attributes, keeping what the tag's name decided.
EscapeContext BetweenAttributes(const EscapeContext& c) {
  EscapeContext t = Fresh(c);
  t.opens_foreign = c.opens_foreign;
  t.state = S::kTag;
  t.element = c.element;
  t.animation = c.animation;
  t.frame = c.frame;
  t.url_map = c.url_map;
  t.type_seen = c.type_seen;
  return t;
}

std::size_t TText(EscapeContext& c, std::string_view s) {
  std::size_t k = 0;
  while (true) {
    const auto i = s.find('<', k);
    if (i == npos || i + 1 == s.size()) return s.size();
    if (s.compare(i, 4, "<!--") == 0) {
      c = Fresh(c);
      c.state = S::kHTMLCmt;
      return i + 4;
    }
    std::size_t j = i + 1;
    bool end_tag = false;
    if (s[j] == '/') {
      if (j + 1 == s.size()) return s.size();
      end_tag = true;
      ++j;
    }
    if (IsAsciiLetter(s[j])) {
      std::size_t e = j + 1;
      while (e < s.size() && (IsAsciiAlnum(s[e]) || s[e] == ':' || s[e] == '-')) ++e;
      c = Fresh(c);
      c.state = S::kTag;
      const std::string name = text::AsciiLowered(s.substr(j, e - j));
      const bool foreign = name == "svg" || name == "math";
      if (end_tag && foreign && c.foreign_depth > 0) --c.foreign_depth;
      c.opens_foreign = !end_tag && foreign;
      c.element = end_tag ? ElementKind::kNone : ElementForTag(name);
      c.animation = !end_tag && IsAnimationTag(name);
      c.frame = !end_tag && IsFrameTag(name);
      c.name_open = e == s.size();
      return e;
    }
    k = i + 1;
  }
}

// The end of an attribute name starting at `i`, or npos with `c` failed.
std::size_t EatAttrName(EscapeContext& c, std::string_view s, std::size_t i) {
  for (std::size_t j = i; j < s.size(); ++j) {
    switch (s[j]) {
      case ' ':
      case '\t':
      case '\n':
      case '\f':
      case '\r':
      case '=':
      case '>':
      case '/':  // a browser ends the name here: "<a/href=x>" has an href attribute
        return j;
      case '\'':
      case '"':
      case '<':
        c = EscapeContext::Failure(QuoteForMessage(s.substr(j, 1)) +
                                   " in attribute name: " + QuoteForMessage(s, 32));
        return npos;
      default:
        break;
    }
  }
  return s.size();
}

std::size_t TTag(EscapeContext& c, std::string_view s) {
  const std::size_t i = SkipSpace(s, 0);
  // White space or a "/" ends the tag's name.
  if (i > 0 || s[0] == '/') c.name_open = false;
  if (i == s.size()) return s.size();
  if (s[i] == '>') {
    const ElementKind e = c.element;
    const bool url_map = c.url_map;
    const bool opens = c.opens_foreign && !(c.self_closing && i == 0);
    c = Fresh(c);
    if (opens) ++c.foreign_depth;
    c.state = ContentState(e);
    c.element = e;
    c.url_map = url_map;
    c.foreign_content = c.foreign_depth > 0 && e != ElementKind::kNone;
    return i + 1;
  }
  c.self_closing = false;
  // A "/" between attributes is skipped by browsers, so it must not start a name.
  if (s[i] == '/') {
    c.self_closing = true;
    return i + 1;
  }
  const std::size_t j = EatAttrName(c, s, i);
  if (j == npos) return s.size();
  if (j == i) {
    c = EscapeContext::Failure("expected space, attr name, or end of tag, but got " +
                               QuoteForMessage(s.substr(i)));
    return s.size();
  }
  const std::string name = text::AsciiLowered(s.substr(i, j - i));
  AttrKind attr = AttrKind::kNone;
  const bool script_type = c.element == ElementKind::kScript && name == "type";
  if (script_type) {
    // Only the first type counts; a later one is read as an ordinary value.
    if (!c.type_seen) attr = AttrKind::kScriptType;
  } else {
    switch (ClassifyAttribute(name)) {
      case AttrContent::kURL:
        attr = AttrKind::kURL;
        break;
      case AttrContent::kStyle:
        attr = AttrKind::kStyle;
        break;
      case AttrContent::kScript:
        attr = AttrKind::kScript;
        break;
      case AttrContent::kSrcset:
        attr = AttrKind::kSrcset;
        break;
      case AttrContent::kPlain:
      case AttrContent::kHTML:
      case AttrContent::kUnsafe:
        break;
    }
  }
  bool url_list = false;
  if (c.animation) {
    if (name == "to" || name == "from" || name == "by") attr = AttrKind::kURL;
    if (name == "values") {
      attr = AttrKind::kURL;
      url_list = true;
    }
    if (name == "attributename") attr = AttrKind::kAttributeName;
  }
  c = BetweenAttributes(c);
  if (script_type) c.type_seen = true;
  c.state = j == s.size() ? S::kAttrName : S::kAfterName;
  if (c.state == S::kAttrName) c.attr_name = name;
  c.attr = attr;
  c.url_list = url_list;
  c.srcdoc = name == "srcdoc";
  return j;
}

std::size_t TAttrName(EscapeContext& c, std::string_view s) {
  const std::size_t i = EatAttrName(c, s, 0);
  if (i == npos) return s.size();
  if (i != s.size()) {
    c.state = S::kAfterName;
    c.attr_name.clear();
    c.name_by_value = false;
  }
  return i;
}

std::size_t TAfterName(EscapeContext& c, std::string_view s) {
  const std::size_t i = SkipSpace(s, 0);
  if (i == s.size()) return s.size();
  if (s[i] != '=') {
    // A valueless attribute: what follows is the next attribute or the end of the tag.
    c = BetweenAttributes(c);
    return i;
  }
  c.state = S::kBeforeValue;
  return i + 1;
}

std::size_t TBeforeValue(EscapeContext& c, std::string_view s) {
  std::size_t i = SkipSpace(s, 0);
  if (i == s.size()) return s.size();
  Delim d = Delim::kSpaceOrTagEnd;
  if (s[i] == '"') {
    d = Delim::kDoubleQuote;
    ++i;
  } else if (s[i] == '\'') {
    d = Delim::kSingleQuote;
    ++i;
  }
  EnterAttrValue(c, d);
  return i;
}

std::size_t THTMLCmt(EscapeContext& c, std::string_view s) {
  const auto i = s.find("-->");
  if (i == npos) return s.size();
  c = Fresh(c);
  return i + 3;
}

// ---------------------------------------------------------------------------------------
// URLs.

bool IsSchemeByte(char b, bool first) {
  return IsAsciiLetter(b) || (!first && (IsAsciiDigit(b) || b == '+' || b == '-' || b == '.'));
}

// Follows the URL's scheme over `s`: whether one is still being written, and which it is once
// its ":" is read, and then, in a data: URL, its media type. False when the ":" ends a scheme
// that a printed value wrote part of.
bool TrackScheme(EscapeContext& c, std::string_view s) {
  constexpr std::size_t kLongest = 64;  // longer schemes and media types are not of interest
  for (const char b : s) {
    if (c.scheme_open) {
      if (b == '\t' || b == '\n' || b == '\r') continue;
      const bool first = c.url_scheme.empty() && !c.scheme_by_value;
      if (first && static_cast<unsigned char>(b) <= 0x20) continue;
      if (IsSchemeByte(b, first)) {
        if (c.url_scheme.size() < kLongest) c.url_scheme += AsciiLower(b);
        continue;
      }
      c.scheme_open = false;
      const bool ends_scheme = b == ':';
      if (ends_scheme) {
        if (c.scheme_by_value) return false;
        c.script_url = c.url_scheme == "javascript" || c.url_scheme == "vbscript";
        if (c.url_scheme == "data") c.data_url = 1;
      }
      // What the scheme was is kept only in the flags above, so that contexts past it that
      // mean the same compare equal.
      c.scheme_by_value = false;
      c.url_scheme.clear();
      if (ends_scheme) continue;
    }
    if (c.data_url == 1) {
      if (b == ',') {
        c.data_url = 2;
      } else if (c.data_type.size() < kLongest) {
        c.data_type += AsciiLower(b);
      }
    }
  }
  return true;
}

// A new URL of a list: nothing of it is read yet.
void StartURL(EscapeContext& c) {
  c.url_part = UrlPart::kNone;
  c.scheme_open = true;
  c.scheme_by_value = false;
  c.url_scheme.clear();
  c.script_url = false;
  c.data_url = 0;
  c.data_type.clear();
}

std::size_t TURL(EscapeContext& c, std::string_view s) {
  const std::size_t n = s.size();
  if (c.url_list) {
    // Each ";" of a list begins another URL.
    if (const auto item = s.rfind(';'); item != npos) {
      StartURL(c);
      s.remove_prefix(item + 1);
    }
  }
  if (c.state == S::kURL && !TrackScheme(c, s)) {
    c = EscapeContext::Failure("a printed value writes part of a URL's scheme: " +
                               QuoteForMessage(s, 32));
    return n;
  }
  if (s.find_first_of("#?") != npos) {
    c.url_part = UrlPart::kQueryOrFrag;
  } else if (SkipSpace(s, 0) != s.size() && c.url_part == UrlPart::kNone) {
    c.url_part = UrlPart::kPreQuery;
  }
  return n;
}

// ---------------------------------------------------------------------------------------
// Style.

bool IsCSSNameByte(char c) {
  return IsAsciiAlnum(c) || c == '-' || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool EndsWithURLWord(std::string_view s) {
  while (!s.empty() && IsHTMLSpace(s.back())) s.remove_suffix(1);
  if (s.size() < 3) return false;
  const auto word = s.substr(s.size() - 3);
  if (AsciiLower(word[0]) != 'u' || AsciiLower(word[1]) != 'r' || AsciiLower(word[2]) != 'l')
    return false;
  return s.size() == 3 || !IsCSSNameByte(s[s.size() - 4]);
}

std::size_t TCSS(EscapeContext& c, std::string_view s) {
  std::size_t k = 0;
  while (true) {
    const auto i = s.find_first_of("(\"'/", k);
    if (i == npos) return s.size();
    switch (s[i]) {
      case '(':
        if (EndsWithURLWord(s.substr(0, i))) {
          std::size_t j = SkipSpace(s, i + 1);
          if (j < s.size() && s[j] == '"') {
            c.state = S::kCSSDqURL;
            ++j;
          } else if (j < s.size() && s[j] == '\'') {
            c.state = S::kCSSSqURL;
            ++j;
          } else {
            c.state = S::kCSSURL;
          }
          c.url_part = UrlPart::kNone;
          return j;
        }
        break;
      case '/':
        if (i + 1 < s.size() && s[i + 1] == '/') {
          c.state = S::kCSSLineCmt;
          return i + 2;
        }
        if (i + 1 < s.size() && s[i + 1] == '*') {
          c.state = S::kCSSBlockCmt;
          return i + 2;
        }
        break;
      case '"':
        c.state = S::kCSSDqStr;
        c.url_part = UrlPart::kNone;
        return i + 1;
      case '\'':
        c.state = S::kCSSSqStr;
        c.url_part = UrlPart::kNone;
        return i + 1;
      default:
        break;
    }
    k = i + 1;
  }
}

void TrackCSSURL(EscapeContext& c, std::string_view raw) {
  std::string decoded;
  DecodeCSS(raw, decoded);
  TURL(c, decoded);
}

std::size_t TCSSStr(EscapeContext& c, std::string_view s) {
  std::string_view ends;
  switch (c.state) {
    case S::kCSSDqStr:
    case S::kCSSDqURL:
      ends = "\\\"";
      break;
    case S::kCSSSqStr:
    case S::kCSSSqURL:
      ends = "\\'";
      break;
    default:
      // An unquoted url( ) ends at white space or ")".
      ends = "\\\t\n\f\r )";
      break;
  }
  std::size_t k = 0;
  while (true) {
    auto i = s.find_first_of(ends, k);
    if (i == npos) {
      TrackCSSURL(c, s.substr(k));
      return s.size();
    }
    if (s[i] == '\\') {
      ++i;
      if (i == s.size()) {
        c = EscapeContext::Failure("unfinished escape sequence in CSS string: " +
                                   QuoteForMessage(s));
        return s.size();
      }
      TrackCSSURL(c, s.substr(k, i + 1 - k));
      k = i + 1;
      continue;
    }
    TrackCSSURL(c, s.substr(k, i - k));
    c.state = S::kCSS;
    c.url_part = UrlPart::kNone;
    return i + 1;
  }
}

std::size_t TConsumeAll(EscapeContext&, std::string_view s) { return s.size(); }

std::size_t Transition(EscapeContext& c, std::string_view s) {
  switch (c.state) {
    case S::kText:
      return TText(c, s);
    case S::kTag:
      return TTag(c, s);
    case S::kAttrName:
      return TAttrName(c, s);
    case S::kAfterName:
      return TAfterName(c, s);
    case S::kBeforeValue:
      return TBeforeValue(c, s);
    case S::kHTMLCmt:
      return THTMLCmt(c, s);
    case S::kURL:
      return TURL(c, s);
    case S::kJS:
    case S::kJSDqStr:
    case S::kJSSqStr:
    case S::kJSRegexp:
    case S::kJSTmplLit:
    case S::kJSBlockCmt:
    case S::kJSLineCmt:
    case S::kJSHTMLOpenCmt:
    case S::kJSHTMLCloseCmt:
      return TScript(c, s);
    case S::kCSSBlockCmt:
      return TBlockCmt(c, s);
    case S::kCSSLineCmt:
      return TLineCmt(c, s);
    case S::kCSS:
      return TCSS(c, s);
    case S::kCSSDqStr:
    case S::kCSSSqStr:
    case S::kCSSDqURL:
    case S::kCSSSqURL:
    case S::kCSSURL:
      return TCSSStr(c, s);
    case S::kRCDATA:
    case S::kAttr:
    case S::kSrcset:
    case S::kError:
    case S::kDead:
      return TConsumeAll(c, s);
  }
  return s.size();
}

// The length of the end of `raw` that the text after it could still complete into a
// character reference.
std::size_t OpenReferenceLength(std::string_view raw) {
  const auto amp = raw.rfind('&');
  if (amp == npos) return 0;
  for (std::size_t i = amp + 1; i < raw.size(); ++i) {
    if (!IsAsciiAlnum(raw[i]) && raw[i] != '#') return 0;
  }
  return raw.size() - amp;
}

// True where a value that completed a character reference begun before it would change what
// the attribute value does rather than only its text: in a URL before its query or fragment
// (the scheme may still be forming; afterwards the value is percent-escaped, and what a
// reference spells there is data), in a srcset, and in script and style code. In an ordinary
// value a completed reference is only text.
bool CompletedReferenceMatters(const EscapeContext& c) {
  switch (c.state) {
    case S::kAttr:
      return false;
    case S::kURL:
      return c.url_part != UrlPart::kQueryOrFrag;
    default:
      return true;
  }
}

// The length of the end of `text` that the text after it could still turn into a tag, an
// end tag or a comment.
std::size_t OpenMarkupLength(std::string_view text) {
  const auto lt = text.rfind('<');
  if (lt == npos) return 0;
  const auto rest = text.substr(lt + 1);
  return (rest.empty() || rest == "/" || rest == "!" || rest == "!-") ? text.size() - lt : 0;
}

// Reads more of a srcdoc value: its decoded text continues the inner document. An end that
// the next text could still complete is kept back and read with that text.
void ReadSrcdoc(EscapeContext& c, std::string_view raw_value) {
  std::string raw = std::move(c.srcdoc_tail);
  c.srcdoc_tail.clear();
  raw.append(raw_value);
  const std::size_t open_reference = OpenReferenceLength(raw);
  std::string decoded;
  DecodeHTMLReferences(std::string_view(raw).substr(0, raw.size() - open_reference), decoded);
  EscapeContext inner;
  if (!c.srcdoc_document.empty()) inner = std::move(c.srcdoc_document.front());
  const std::string_view d = decoded;
  std::size_t open_markup = OpenMarkupLength(d);
  inner = ScanText(inner, d.substr(0, d.size() - open_markup)).context;
  if (open_markup != 0 && inner.state != S::kText) {
    inner = ScanText(inner, d.substr(d.size() - open_markup)).context;
    open_markup = 0;
  }
  c.srcdoc_tail.assign(d.substr(d.size() - open_markup));
  c.srcdoc_tail.append(raw, raw.size() - open_reference, npos);
  // The inner text state is kept as no entry, so that contexts equal in meaning compare
  // equal.
  c.srcdoc_document.clear();
  if (!(inner == EscapeContext{})) c.srcdoc_document.push_back(std::move(inner));
}

// Reads the part of an attribute value that lies in `s`; returns the bytes consumed (the
// closing quote included). `whole` tells whether the value began in this text, so that all
// of it is known.
std::size_t AttrValueStep(EscapeContext& c, std::string_view s, bool whole) {
  std::size_t end = npos;
  switch (c.delim) {
    case Delim::kDoubleQuote:
      end = s.find('"');
      break;
    case Delim::kSingleQuote:
      end = s.find('\'');
      break;
    case Delim::kSpaceOrTagEnd:
      end = s.find_first_of(" \t\n\f\r>");
      break;
    case Delim::kNone:
      break;
  }
  if (end == npos) end = s.size();
  const auto value = s.substr(0, end);
  if (c.delim == Delim::kSpaceOrTagEnd) {
    // Browsers disagree on where such a value ends, or whether a quote opens it.
    if (const auto bad = value.find_first_of("\"'<=`"); bad != npos) {
      c = EscapeContext::Failure(QuoteForMessage(value.substr(bad, 1)) +
                                 " in unquoted attr: " + QuoteForMessage(value));
      return s.size();
    }
  }
  std::string decoded;
  DecodeHTMLReferences(value, decoded);
  if (end == s.size()) {
    std::string_view u = decoded;
    while (!u.empty() && c.state != S::kError) u.remove_prefix(Transition(c, u));
    if (c.srcdoc && c.state != S::kError) ReadSrcdoc(c, value);
    if (c.state != S::kError && !value.empty()) {
      c.open_reference = OpenReferenceLength(value) != 0 && CompletedReferenceMatters(c);
    }
    return s.size();
  }
  ElementKind e = c.element;
  // A type that a template action helped to write is unknown: the content stays script,
  // which is safe whether or not the browser runs it.
  bool url_map = c.url_map;
  if (whole && c.state == S::kAttr && e == ElementKind::kScript &&
      c.attr == AttrKind::kScriptType && !IsScriptType(decoded)) {
    // An import map is not script, but the browser reads its URLs: it stays a script
    // element, whose content takes no values.
    url_map = IsURLMapType(decoded);
    if (!url_map) {
      e = ElementKind::kNone;
      c.script_data = true;
    }
  }
  const bool quoted = c.delim != Delim::kSpaceOrTagEnd;
  c = BetweenAttributes(c);
  c.element = e;
  c.url_map = url_map;
  return end + (quoted ? 1 : 0);
}

// True when s[i, i+n) holds what a browser reads as markup or a character reference in the
// foreign content of a script or style element: "&", or "<" before a letter, "/", "!" or "?"
// (or at the end of `s`, where a printed value may go on with one).
// `s` is what the scanner wrote from position `i` on, and `at_end` tells whether the text
// ends there: the browser reads the rewritten text, in which a "<" that a script string's
// "\x3C" replaced is no markup. A "<" that is the last character written so far is judged
// once the character after it is written (a comment removed between the two is none), or
// at the end of the text, where a printed value may go on from it.
bool ForeignMarkupIn(std::string_view s, std::size_t i, bool at_end) {
  for (std::size_t k = i; k < s.size(); ++k) {
    if (s[k] == '&') return true;
    if (s[k] != '<') continue;
    if (k + 1 == s.size()) return at_end;
    const char b = s[k + 1];
    if (IsAsciiLetter(b) || b == '/' || b == '!' || b == '?') return true;
  }
  return false;
}

// In a script that does not run, at a "</script": true where the scanner too reads the end of
// a script there (in HTML text, or in the code of a script element inside), or can end what
// it reads there (an HTML comment, which the page leaves out, and the browser ends here).
bool ScriptDataEndsHere(const EscapeContext& c) {
  if (c.delim != Delim::kNone) return false;
  if (c.state == S::kText || c.state == S::kHTMLCmt) return true;
  return c.element == ElementKind::kScript && c.state == S::kJS;
}

// True where the scanner's output holds no "</script" that the template's text wrote: comments
// are removed, a "<" of title-like content becomes "&lt;", and one in a script literal "\x3C".
bool EmitsNoEndTag(const EscapeContext& c) {
  if (c.delim != Delim::kNone) return false;
  return IsCommentState(c.state) || IsScriptLiteralState(c.state) ||
         (c.state == S::kRCDATA && c.element != ElementKind::kPlaintext);
}

// True when `s`, which left `c`, ends with the start of the end tag of the element whose
// content `c` is in, which a printed value could complete: "</" and a prefix of the name
// (script, style), or inside a script that does not run also a bare "<" (a value may write
// "/" there). Title-like content writes its "<" as "&lt;", and comments are removed.
bool EndTagMayFollow(const EscapeContext& c, std::string_view s) {
  std::string_view name;
  if (c.delim == Delim::kNone && !IsCommentState(c.state) &&
      (c.element == ElementKind::kScript || c.element == ElementKind::kStyle)) {
    name = ElementName(c.element);
  } else if (c.script_data && (c.delim != Delim::kNone || !EmitsNoEndTag(c)) &&
             c.state != S::kText) {
    name = "script";
  } else {
    return false;
  }
  const auto lt = s.rfind('<');
  if (lt == npos) return false;
  const auto rest = s.substr(lt + 1);
  if (rest.empty()) return c.script_data && !(c.element == ElementKind::kScript);
  if (rest[0] != '/') return false;
  const auto tag = rest.substr(1);
  return tag.size() <= name.size() && text::StartsWithIgnoreCase(name, tag);
}

// Writes what the scanned bytes s[i, i+n) become, given the contexts before and after them.
void Emit(const EscapeContext& before, const EscapeContext& after, std::string_view s,
          std::size_t i, std::size_t n, std::string& out) {
  const auto chunk = s.substr(i, n);
  if (IsCommentState(before.state)) {
    if (!IsCommentState(after.state)) {
      if (before.state == S::kJSBlockCmt) out += HasLineTerminator(chunk) ? '\n' : ' ';
      if (before.state == S::kCSSBlockCmt) out += ' ';
    }
    return;
  }
  std::size_t keep = n;
  if (IsCommentState(after.state) && after.state != before.state)
    keep -= CommentOpenerLength(after.state);
  const auto body = chunk.substr(0, keep);
  // Plaintext content has no end tag and shows every byte: its text stays as it is.
  if (before.state == S::kText ||
      (before.state == S::kRCDATA && before.element != ElementKind::kPlaintext)) {
    // The "<" that opens the tag just found stays; so does one that opens a doctype.
    std::size_t tag_start = npos;
    if (after.state == S::kTag) tag_start = body.rfind('<');
    std::size_t written = 0;
    for (std::size_t j = 0; j < body.size(); ++j) {
      if (body[j] != '<' || j == tag_start) continue;
      if (text::StartsWithIgnoreCase(s.substr(i + j), "<!doctype")) continue;
      out.append(body.substr(written, j - written));
      out += "&lt;";
      written = j + 1;
    }
    out.append(body.substr(written));
    return;
  }
  if (IsScriptLiteralState(before.state)) {
    std::size_t written = 0;
    for (std::size_t j = 0; j < body.size(); ++j) {
      if (body[j] != '<') continue;
      const auto rest = body.substr(j + 1);
      if (text::StartsWithIgnoreCase(rest, "script") ||
          text::StartsWithIgnoreCase(rest, "/script") || rest.starts_with("!--")) {
        out.append(body.substr(written, j - written));
        out += "\\x3C";
        written = j + 1;
      }
    }
    out.append(body.substr(written));
    return;
  }
  out.append(body);
}

}  // namespace

void EnterAttrValue(EscapeContext& c, Delim d) {
  c.state = AttrStartState(c.attr);
  c.delim = d;
  c.scheme_open = c.state == S::kURL;
}

ScanResult ScanText(const EscapeContext& start, std::string_view s) {
  ScanResult r;
  r.context = start;
  EscapeContext& c = r.context;
  std::string& out = r.text;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size() && c.state != S::kError) {
    std::size_t data_end = npos;
    if (c.script_data) {
      data_end = FindEndTag(s.substr(i), "script");
      if (data_end == 0) {
        if (ScriptDataEndsHere(c)) {
          c.script_data = false;
          if (c.state == S::kHTMLCmt) c = Fresh(c);
        } else if (!EmitsNoEndTag(c)) {
          c = EscapeContext::Failure(
              "\"</script\" inside markup in a script that does not run, which a browser "
              "ends there: " +
              QuoteForMessage(s.substr(i), 32));
          r.failed_at = i;
          break;
        }
        data_end = npos;
      }
    }
    if (c.delim != Delim::kNone) {
      // Attribute values are read but never rewritten.
      const std::size_t n =
          AttrValueStep(c, s.substr(i, data_end), i != 0 || start.delim == Delim::kNone);
      if (c.state == S::kError) r.failed_at = i;
      out.append(s.substr(i, n));
      i += n;
      continue;
    }
    std::size_t limit = std::min(s.size() - i, data_end);
    if (c.element != ElementKind::kNone && c.element != ElementKind::kPlaintext &&
        !(c.element == ElementKind::kScript &&
          (IsScriptLiteralState(c.state) || IsCommentState(c.state)))) {
      const auto end = FindEndTag(s.substr(i), ElementName(c.element));
      if (end == 0) {
        // The element's end tag: read it as a tag in HTML text.
        c = Fresh(c);
        continue;
      }
      if (end != npos) limit = std::min(limit, end);
    }
    const EscapeContext before = c;
    const std::size_t n = Transition(c, s.substr(i, limit));
    assert(n > 0 || !(c == before));
    if (c.state == S::kError) {
      r.failed_at = i;
      break;
    }
    if (before.state == S::kText && c.state != S::kText) {
      // HTML text is left only at a "<"; a step may read text before it.
      const std::size_t lt = s.substr(i, n).find('<');
      r.left_text_at = lt == std::string_view::npos ? i : i + lt;
    }
    // A "<" that ended the text written before this step is judged with what follows it.
    std::size_t written = out.size();
    if (written > 0 && out[written - 1] == '<') --written;
    Emit(before, c, s, i, n, out);
    if (c.foreign_content && !IsCommentState(before.state) &&
        ForeignMarkupIn(out, written, i + n == s.size())) {
      c.foreign_markup = true;
    }
    i += n;
  }
  if (c.state == S::kError) {
    out.assign(s);
  } else {
    // What the browser reads is the rewritten text: an end tag that the rewriting broke up
    // ("\x3C/script" in a string) can no longer be completed by a value.
    c.end_tag_open = EndTagMayFollow(c, out);
  }
  return r;
}

}  // namespace vellum::pagetemplate
