#include "pagetemplate/escape/script_scanner.hpp"

#include <algorithm>
#include <cassert>

#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace vellum::pagetemplate {
namespace {

using S = HtmlState;
using text::IsAsciiAlnum;
using text::IsAsciiDigit;
constexpr auto npos = std::string_view::npos;

bool IsJSSpaceAt(std::string_view s, std::size_t end, std::size_t& len) {
  const char c = s[end - 1];
  if (c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v') {
    len = 1;
    return true;
  }
  if (end >= 3 && s[end - 3] == '\xE2' && s[end - 2] == '\x80' &&
      (s[end - 1] == '\xA8' || s[end - 1] == '\xA9')) {
    len = 3;
    return true;
  }
  return false;
}

// True when a script line terminator (LF, CR, U+2028 or U+2029) begins at s[k].
bool IsLineTerminatorAt(std::string_view s, std::size_t k) {
  return s[k] == '\n' || s[k] == '\r' ||
         (s[k] == '\xE2' && k + 2 < s.size() && s[k + 1] == '\x80' &&
          (s[k + 2] == '\xA8' || s[k + 2] == '\xA9'));
}

bool IsJSIdentPart(char c) {
  return IsAsciiAlnum(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

bool IsAllJSSpace(std::string_view s) {
  std::size_t n = s.size();
  std::size_t len = 0;
  while (n > 0 && IsJSSpaceAt(s, n, len)) n -= len;
  return n == 0;
}

// True when the "." that ends `s` (white space after it ignored) is a property access ("."
// or "?."), not part of a number or of a spread "...".
bool EndsWithPropertyDot(std::string_view s) {
  std::size_t n = s.size();
  std::size_t len = 0;
  while (n > 0 && IsJSSpaceAt(s, n, len)) n -= len;
  if (n == 0 || s[n - 1] != '.') return false;
  if (n >= 2 && IsAsciiDigit(s[n - 2])) return false;
  return !(n >= 3 && s[n - 2] == '.' && s[n - 3] == '.');
}

// Reserved words after which no expression has ended, so that a "/" begins a regular
// expression. The other reserved words either end an expression (this, super, null, true,
// false) or cannot stand before a "/" at all (if, for, var, class, ...), where either
// reading is a syntax error.
constexpr std::string_view kRegexpAfter[] = {
    "break",   "case", "continue",   "debugger", "default", "delete", "do",  "else",   "extends",
    "finally", "in",   "instanceof", "new",      "return",  "throw",  "try", "typeof", "void"};

// Words that are keywords in some places and names in others, where the token alone does
// not settle what a "/" after it is: await and yield (inside async functions and
// generators, or not) and of (in a for-of head, or a variable).
constexpr std::string_view kEitherAfter[] = {"await", "of", "yield"};

// The script context after `s`, given the one before it; `dot_before` when the code before
// `s` ended with a property access's ".". `guessed` is set when the last token leaves it open
// whether a "/" after it divides: ")" (of a call, or of an if), "}" (of a block, or of an
// object or function) and the words of kEitherAfter.
JsCtx NextJSCtx(std::string_view s, JsCtx preceding, bool* guessed, bool dot_before = false) {
  std::size_t n = s.size();
  std::size_t len = 0;
  while (n > 0 && IsJSSpaceAt(s, n, len)) n -= len;
  if (n == 0) return preceding;
  const char c = s[n - 1];
  *guessed = c == ')' || c == '}';
  switch (c) {
    case '+':
    case '-': {
      std::size_t start = n - 1;
      while (start > 0 && s[start - 1] == c) --start;
      // "x++ /" divides, "x + /re/" matches; "---" reads as "-- -". A "++" may also be a
      // prefix, as in "++/re/.lastIndex" after a line break.
      const bool odd = ((n - start) & 1) == 1;
      if (!odd) *guessed = true;
      return odd ? JsCtx::kRegexp : JsCtx::kDivOp;
    }
    case '.':
      return (n >= 2 && IsAsciiDigit(s[n - 2])) ? JsCtx::kDivOp : JsCtx::kRegexp;
    case ',':
    case '<':
    case '>':
    case '=':
    case '*':
    case '%':
    case '&':
    case '|':
    case '^':
    case '?':
    case '!':
    case '~':
    case '(':
    case '[':
    case ':':
    case ';':
    case '{':
    case '}':
      return JsCtx::kRegexp;
    default: {
      std::size_t j = n;
      while (j > 0 && IsJSIdentPart(s[j - 1])) --j;
      const auto word = s.substr(j, n - j);
      // A word after "." or "?." is a property name, whatever word it is: "o.return / 2".
      const auto before = s.substr(0, j);
      const bool property = EndsWithPropertyDot(before) || (dot_before && IsAllJSSpace(before));
      if (property || word.empty()) return JsCtx::kDivOp;
      for (auto k : kRegexpAfter) {
        if (word == k) return JsCtx::kRegexp;
      }
      for (auto k : kEitherAfter) {
        if (word == k) {
          *guessed = true;
          return JsCtx::kRegexp;
        }
      }
      return JsCtx::kDivOp;
    }
  }
}

}  // namespace

// Sets the script context after `s` (with whether it was guessed); white space keeps both.
void FollowJSCtx(EscapeContext& c, std::string_view s) {
  bool guessed = c.js_guessed;
  const JsCtx next = NextJSCtx(s, c.js_ctx, &guessed, c.js_dot);
  c.js_ctx = next;
  c.js_guessed = guessed;
  if (!IsAllJSSpace(s)) c.js_dot = EndsWithPropertyDot(s);
}

namespace {

// A comment reads as white space: the script context after it is the one before it, guessed
// or not, whether or not the comment is printed.
std::size_t EnterComment(EscapeContext& c, S comment, bool guessed, bool dot, std::size_t end) {
  c.state = comment;
  c.js_guessed = guessed;
  c.js_dot = dot;
  return end;
}

}  // namespace

std::size_t TJS(EscapeContext& c, std::string_view s) {
  const auto i = s.find_first_of("\"'`/{}<-#");
  if (i == npos) {
    FollowJSCtx(c, s);
    return s.size();
  }
  FollowJSCtx(c, s.substr(0, i));
  const JsCtx before = c.js_ctx;
  const bool guessed = c.js_guessed;
  const bool dot = c.js_dot;
  c.js_guessed = false;
  c.js_dot = false;
  switch (s[i]) {
    case '"':
      c.state = S::kJSDqStr;
      c.js_ctx = JsCtx::kRegexp;
      return i + 1;
    case '\'':
      c.state = S::kJSSqStr;
      c.js_ctx = JsCtx::kRegexp;
      return i + 1;
    case '`':
      c.state = S::kJSTmplLit;
      c.js_ctx = JsCtx::kRegexp;
      return i + 1;
    case '/':
      if (i + 1 < s.size() && s[i + 1] == '/')
        return EnterComment(c, S::kJSLineCmt, guessed, dot, i + 2);
      if (i + 1 < s.size() && s[i + 1] == '*')
        return EnterComment(c, S::kJSBlockCmt, guessed, dot, i + 2);
      switch (before) {
        case JsCtx::kRegexp:
          c.state = S::kJSRegexp;
          c.js_either = guessed;
          return i + 1;
        case JsCtx::kDivOp:
          c.js_ctx = JsCtx::kRegexp;
          if (guessed) {
            c.regexp_shadow = true;
            c.shadow_class = false;
            c.shadow_escape = false;
          }
          return i + 1;
        case JsCtx::kUnknown:
          c = EscapeContext::Failure("'/' could start a division or regexp: " +
                                     text::QuoteCut(s.substr(i), 32));
          return s.size();
      }
      return s.size();
    case '<':
      if (s.compare(i, 4, "<!--") == 0)
        return EnterComment(c, S::kJSHTMLOpenCmt, guessed, dot, i + 4);
      c.js_ctx = JsCtx::kRegexp;
      return i + 1;
    case '-':
      if (s.compare(i, 3, "-->") == 0)
        return EnterComment(c, S::kJSHTMLCloseCmt, guessed, dot, i + 3);
      {
        // Take the whole run of "-" at once: its length decides between "--" and "-".
        std::size_t e = i;
        while (e < s.size() && s[e] == '-' && s.compare(e, 3, "-->") != 0) ++e;
        bool run_guessed = false;
        c.js_ctx = NextJSCtx(s.substr(0, e), before, &run_guessed);
        c.js_guessed = run_guessed;
        return e;
      }
    case '#':
      if (i + 1 < s.size() && s[i + 1] == '!')
        return EnterComment(c, S::kJSLineCmt, guessed, dot, i + 2);
      {
        // A private name ("#return"): a name whatever word follows the "#".
        std::size_t e = i + 1;
        while (e < s.size() && IsJSIdentPart(s[e])) ++e;
        c.js_ctx = JsCtx::kDivOp;
        return e;
      }
    case '{':
      c.js_ctx = JsCtx::kRegexp;
      if (!c.js_brace_depth.empty()) ++c.js_brace_depth.back();
      return i + 1;
    case '}':
      c.js_ctx = JsCtx::kRegexp;
      c.js_guessed = true;
      if (!c.js_brace_depth.empty()) {
        if (c.js_brace_depth.back() > 0) {
          --c.js_brace_depth.back();
        } else {
          // The "}" that closes a "${" of a template literal.
          c.js_brace_depth.pop_back();
          c.state = S::kJSTmplLit;
        }
      }
      return i + 1;
    default:
      break;
  }
  assert(false);
  return s.size();
}

std::size_t TJSDelimited(EscapeContext& c, std::string_view s) {
  std::string_view specials = "\\\"";
  if (c.state == S::kJSSqStr) specials = "\\'";
  if (c.state == S::kJSRegexp) specials = "\\/[]";
  bool in_class = false;
  std::size_t k = 0;
  while (true) {
    auto i = s.find_first_of(specials, k);
    if (i == npos) break;
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          c = EscapeContext::Failure("unfinished escape sequence in JS string: " + text::Quote(s));
          return s.size();
        }
        break;
      case '[':
        in_class = true;
        break;
      case ']':
        in_class = false;
        break;
      default:
        // The closing quote or "/"; a "/" inside a class does not close the expression.
        if (!in_class) {
          c.state = S::kJS;
          c.js_ctx = JsCtx::kDivOp;
          return i + 1;
        }
        break;
    }
    k = i + 1;
  }
  if (in_class) {
    c = EscapeContext::Failure("unfinished JS regexp charset: " + text::Quote(s));
    return s.size();
  }
  return s.size();
}

std::size_t TJSTmplLit(EscapeContext& c, std::string_view s) {
  std::size_t k = 0;
  while (true) {
    auto i = s.find_first_of("`\\$", k);
    if (i == npos) return s.size();
    switch (s[i]) {
      case '\\':
        ++i;
        if (i == s.size()) {
          c = EscapeContext::Failure("unfinished escape sequence in JS string: " + text::Quote(s));
          return s.size();
        }
        break;
      case '`':
        c.state = S::kJS;
        c.js_ctx = JsCtx::kDivOp;
        return i + 1;
      case '$':
        if (i + 1 < s.size() && s[i + 1] == '{') {
          c.js_brace_depth.push_back(0);
          c.state = S::kJS;
          c.js_ctx = JsCtx::kRegexp;
          return i + 2;
        }
        break;
      default:
        break;
    }
    k = i + 1;
  }
}

std::size_t TBlockCmt(EscapeContext& c, std::string_view s) {
  const auto i = s.find("*/");
  if (i == npos) return s.size();
  c.state = c.state == S::kJSBlockCmt ? S::kJS : S::kCSS;
  return i + 2;
}

std::size_t TLineCmt(EscapeContext& c, std::string_view s) {
  if (c.state == S::kCSSLineCmt) {
    const auto i = s.find_first_of("\n\f\r");
    if (i == npos) return s.size();
    c.state = S::kCSS;
    return i;
  }
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (IsLineTerminatorAt(s, i)) {
      c.state = S::kJS;
      return i;
    }
  }
  return s.size();
}

namespace {

// Follows the regular expression that a guessed division could have begun over the bytes
// `chunk`, which took the scanner from `before` to `c`. Where that expression would end, the
// two readings meet again only if the scanner too reads code there, the "/" being a
// division; a line break ends it as a syntax error, so the division was right.
void FollowShadow(EscapeContext& c, const EscapeContext& before, std::string_view chunk) {
  for (std::size_t k = 0; k < chunk.size(); ++k) {
    const char b = chunk[k];
    if (c.shadow_escape) {
      c.shadow_escape = false;
      continue;
    }
    if (IsLineTerminatorAt(chunk, k)) {
      c.regexp_shadow = false;
      return;
    }
    if (b == '\\') {
      c.shadow_escape = true;
    } else if (c.shadow_class) {
      c.shadow_class = b != ']';
    } else if (b == '[') {
      c.shadow_class = true;
    } else if (b == '/') {
      c.regexp_shadow = false;
      const bool aligned = k + 1 == chunk.size() && before.state == S::kJS && c.state == S::kJS;
      if (aligned) {
        // Code again in both readings, but after a value in one and a division in the other.
        c.js_ctx = JsCtx::kUnknown;
      } else {
        c.js_diverged = true;
      }
      return;
    }
  }
}

// What the scanner writes for the bytes `chunk` that took it from `before` to `after`, as far
// as the other reading cares: comments are removed (a block comment that held a line break
// becomes one), so the browser never sees them.
std::string_view Written(const EscapeContext& before, const EscapeContext& after,
                         std::string_view chunk) {
  if (IsCommentState(before.state)) {
    if (before.state != S::kJSBlockCmt || IsCommentState(after.state)) return {};
    return HasLineTerminator(chunk) ? "\n" : " ";
  }
  if (IsCommentState(after.state)) {
    const std::size_t opener = CommentOpenerLength(after.state);
    return chunk.substr(0, chunk.size() - std::min(opener, chunk.size()));
  }
  return chunk;
}

}  // namespace

bool HasLineTerminator(std::string_view s) {
  for (std::size_t k = 0; k < s.size(); ++k) {
    if (IsLineTerminatorAt(s, k)) return true;
  }
  return false;
}

std::size_t TScript(EscapeContext& c, std::string_view s) {
  const EscapeContext before = c;
  std::size_t n = 0;
  switch (c.state) {
    case S::kJS:
      n = TJS(c, s);
      break;
    case S::kJSDqStr:
    case S::kJSSqStr:
    case S::kJSRegexp:
      n = TJSDelimited(c, s);
      break;
    case S::kJSTmplLit:
      n = TJSTmplLit(c, s);
      break;
    case S::kJSBlockCmt:
      n = TBlockCmt(c, s);
      break;
    default:
      n = TLineCmt(c, s);
      break;
  }
  if (c.state == S::kError) return n;
  const auto chunk = s.substr(0, n);
  if (before.regexp_shadow) FollowShadow(c, before, Written(before, c, chunk));
  if (before.state == S::kJSRegexp && before.js_either) {
    // Read as code, a quote or line break in the expression would begin a string or end the
    // statement where the scanner sees neither.
    for (std::size_t k = 0; k < chunk.size(); ++k) {
      if (chunk[k] == '"' || chunk[k] == '\'' || chunk[k] == '`' || IsLineTerminatorAt(chunk, k)) {
        c.js_diverged = true;
      }
    }
    if (c.state != S::kJSRegexp) {
      // After the expression in one reading, after a division's operand in the other.
      c.js_either = false;
      c.js_ctx = JsCtx::kUnknown;
    }
  }
  return n;
}

}  // namespace vellum::pagetemplate
