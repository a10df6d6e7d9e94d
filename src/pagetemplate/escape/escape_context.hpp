#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pagetemplate/syntax/template_error.hpp"

namespace vellum::pagetemplate {

/// Where in an HTML document (with the script and style languages inside it) a point lies.
enum class HtmlState : std::uint8_t {
  kText,            // HTML text outside tags
  kTag,             // in a tag, before an attribute name or the closing ">"
  kAttrName,        // in an attribute name
  kAfterName,       // after an attribute name, before "="
  kBeforeValue,     // after "=", before the value
  kHTMLCmt,         // in an HTML comment
  kRCDATA,          // in textarea or title content
  kAttr,            // in an ordinary attribute value
  kURL,             // in a URL attribute value
  kSrcset,          // in a srcset attribute value
  kJS,              // script code
  kJSDqStr,         // script string in double quotes
  kJSSqStr,         // script string in single quotes
  kJSTmplLit,       // script template literal
  kJSRegexp,        // script regular-expression literal
  kJSBlockCmt,      // script block comment
  kJSLineCmt,       // script line comment
  kJSHTMLOpenCmt,   // a script line that began with "<!--"
  kJSHTMLCloseCmt,  // a script line that began with "-->"
  kCSS,             // style code
  kCSSDqStr,        // style string in double quotes
  kCSSSqStr,        // style string in single quotes
  kCSSDqURL,        // inside url("...")
  kCSSSqURL,        // inside url('...')
  kCSSURL,          // inside an unquoted url(...)
  kCSSBlockCmt,     // style block comment
  kCSSLineCmt,      // style line comment
  kError,           // the analysis failed; `error` says why
  kDead,            // after break or continue: joins with anything
};

/// How the current attribute value ends.
enum class Delim : std::uint8_t { kNone, kDoubleQuote, kSingleQuote, kSpaceOrTagEnd };

/// In URL positions, how much of the URL precedes.
enum class UrlPart : std::uint8_t { kNone, kPreQuery, kQueryOrFrag, kUnknown };

/// In script code, whether a "/" now starts a regular expression or is a division.
enum class JsCtx : std::uint8_t { kRegexp, kDivOp, kUnknown };

/// The kind of the attribute whose value is being read.
/// kAttributeName: the value names another attribute (attributeName of SVG animations).
enum class AttrKind : std::uint8_t {
  kNone,
  kScript,
  kScriptType,
  kStyle,
  kURL,
  kSrcset,
  kAttributeName
};

/// The special element whose content follows or is being read. After the kinds whose content
/// is script, style or text with character references, the elements whose content a browser
/// reads as raw text to their end tag (plaintext: to the end of the document), which vellum
/// reads and escapes as it does title content.
enum class ElementKind : std::uint8_t {
  kNone,
  kScript,
  kStyle,
  kTextarea,
  kTitle,
  kXmp,
  kIframe,
  kNoembed,
  kNoframes,
  kNoscript,
  kPlaintext,
};

/// A point of a template as the escaper sees it. The seven printed fields come first; the
/// fields after them are bookkeeping that the print form leaves out but equality respects.
struct EscapeContext {
  HtmlState state = HtmlState::kText;
  Delim delim = Delim::kNone;
  UrlPart url_part = UrlPart::kNone;
  JsCtx js_ctx = JsCtx::kRegexp;
  AttrKind attr = AttrKind::kNone;
  ElementKind element = ElementKind::kNone;
  std::string error;  // the failure, only in kError

  /// One entry per "${" of a script template literal that is open around this point: the
  /// count of "{" opened inside it and not yet closed.
  std::vector<int> js_brace_depth;
  /// True inside the value of a srcdoc attribute, whose decoded text is a whole HTML
  /// document: values printed there are escaped as HTML text before the attribute escape.
  bool srcdoc = false;
  /// While `srcdoc` is set: the context of the inner document after the decoded value read so
  /// far (none until the value's text begins, which reads as its text state).
  std::vector<EscapeContext> srcdoc_document;
  /// The end of the srcdoc value read so far that the next text could still turn into
  /// markup or a character reference ("<", "</", "<!", "<!-", "&am"); it is read together with
  /// that text, and nothing may be printed after it.
  std::string srcdoc_tail;
  /// True in stateTag right after the characters of a tag name that ran to the end of the
  /// text: a name character next (printed or written) would lengthen the tag's name.
  bool name_open = false;
  /// In stateAttrName: the attribute name so far (lowercased), when the template's text wrote
  /// all of it; `name_by_value` once a printed value has written part of it.
  std::string attr_name;
  bool name_by_value = false;
  /// True in a start tag of an SVG animation element (set, animate), whose values can set
  /// another attribute of its parent, a link's href among them.
  bool animation = false;
  /// True in a URL value that is a ";"-separated list of URLs (values of an animation): each
  /// ";" begins another URL.
  bool url_list = false;
  /// True in a start tag of a frame, object or embed element, which renders a data: URL as a
  /// document of its own.
  bool frame = false;
  /// True in a script element whose type makes its content an import map or speculation
  /// rules (and in that content): JSON whose strings are URLs the browser loads.
  bool url_map = false;
  /// True in a script start tag after its first type attribute: a browser drops every later
  /// attribute of a name the tag already has, so a later type decides nothing.
  bool type_seen = false;
  /// True inside a script element whose type does not run it: its content is read as HTML,
  /// but a browser ends the element at the first "</script", wherever that lies.
  bool script_data = false;
  /// True in element content whose text ends with what a printed value could make the
  /// element's end tag ("</scr", or "<" inside a script that does not run).
  bool end_tag_open = false;
  /// Script code after a "/" that the scanner read as division or regular expression by a
  /// guess the text before it does not settle (after ")", "}", await or yield).
  /// `js_either`: in a regular expression so begun, which a browser might read as code.
  /// `regexp_shadow`: after such a division, up to where a regular expression begun by the
  /// "/" would end; `shadow_class` and `shadow_escape` follow that expression's class and
  /// escapes. `js_diverged`: the two readings went apart (a quote in the expression, or its
  /// end inside what the scanner reads as a string or comment): no value may follow in this
  /// script.
  bool js_either = false;
  bool js_guessed = false;  // js_ctx comes from such a token
  bool regexp_shadow = false;
  bool shadow_class = false;
  bool shadow_escape = false;
  bool js_diverged = false;
  /// True in script code right after the "." of a property access ("o." or "o?."): the word
  /// that follows is a name even when it is spelled like a keyword.
  bool js_dot = false;
  /// The svg and math elements open around the point: their content is foreign to HTML,
  /// and a browser reads script and style there as markup, with character references
  /// decoded. `opens_foreign` in the start tag of one; `self_closing` after a "/" in a tag;
  /// `foreign_content` in the content of a script or style element inside one.
  int foreign_depth = 0;
  bool opens_foreign = false;
  bool self_closing = false;
  bool foreign_content = false;
  /// True in such content after template text that a browser there reads as markup or a
  /// character reference (a "<" before a letter, "/", "!" or "?", or a "&"): the text no
  /// longer reads as the scanner reads it.
  bool foreign_markup = false;
  /// In a URL value: true while everything read so far could still be the start of the
  /// URL's scheme, whose letters so far `url_scheme` holds (lowercased, without the tabs and
  /// line breaks that URL parsing drops); `scheme_by_value` when a printed value is part of
  /// it.
  bool scheme_open = false;
  bool scheme_by_value = false;
  std::string url_scheme;
  /// True in a URL whose literal scheme is javascript: or vbscript:: the browser runs the
  /// rest, percent-decoded, as script.
  bool script_url = false;
  /// In a data: URL: 1 in its media type, 2 after the "," that ends it; `data_type` holds
  /// the media type (lowercased).
  std::uint8_t data_url = 0;
  std::string data_type;
  /// True when the attribute value read so far ends in an unfinished character reference
  /// ("&", "&am", "&#10") where completing it would change what the value does (a URL before
  /// its query, a srcset, script or style code): a value printed next is kept from
  /// continuing it.
  bool open_reference = false;
  /// For a failure tied to a template element: its place ("index.html:3:14"). Otherwise,
  /// for a failure found on a range loop's re-entry, the line of that range.
  std::string error_where;
  std::size_t error_line = 0;
  /// For a failure: the byte of a file at which it was found, when one is known. Behind a
  /// pointer, so that the contexts copied at every step of a scan stay small.
  std::shared_ptr<const SourcePlace> error_place;

  bool operator==(const EscapeContext&) const = default;

  /// "{stateText delimNone urlPartNone jsCtxRegexp attrNone elementNone <nil>}".
  std::string String() const;

  /// A failed context with the given description.
  static EscapeContext Failure(std::string description);
};

std::string_view StateWord(HtmlState s);
std::string_view DelimWord(Delim d);
std::string_view UrlPartWord(UrlPart u);
std::string_view JsCtxWord(JsCtx j);
std::string_view AttrKindWord(AttrKind a);
std::string_view ElementKindWord(ElementKind e);

/// True in the comment states of HTML, script and style.
bool IsCommentState(HtmlState s);
/// The length of the text that opens comment state `s`: "<!--", "-->", or "//" and "/*".
std::size_t CommentOpenerLength(HtmlState s);
/// True in script strings, template literals and regular expressions.
bool IsScriptLiteralState(HtmlState s);

}  // namespace vellum::pagetemplate
