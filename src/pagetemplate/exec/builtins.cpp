/*
 * Runs the built-in template functions: logic, length, indexing, slicing, comparison, printing and
 * escaping for HTML, script and URL queries. CallBuiltin picks the function and hands comparisons
 * to Compare, which derives all six from Equal and Less. Functions that yield text go through
 * AppendBuiltinText, which can also write straight into a caller's buffer. The argument count must
 * fit BuiltinArity before either is called, because args[0] and args[1] are read unchecked. A
 * failure returns a status other than kOk with its text in message, and result keeps its old
 * value.
 */
#include "pagetemplate/exec/builtins.hpp"

#include <charconv>

#include "pagetemplate/exec/printf.hpp"
#include "text/utf8.hpp"

namespace vellum::pagetemplate {
namespace {

void AppendDecimal(std::string& out, std::int64_t i) {
  // The longest 64-bit value, -9223372036854775808, takes 20 characters, so the conversion always
  // fits and its error code needs no check.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, i);
  out.append(buf, r.ptr);
}

// Lets a failing function set the message and return kCallError in one statement.
CallStatus Fail(std::string& message, std::string text) {
  message = std::move(text);
  return CallStatus::kCallError;
}

// ---- comparison ----------------------------------------------------------------------

// The classes within which values compare; int and uint8 also compare across.
enum class Basic { kBool, kInt, kUint, kFloat, kComplex, kString, kOther };

// The absent value and page records share kOther, so a caller that must tell them apart has to
// look at the kind as well.
Basic BasicOf(const Value& v) {
  switch (v.kind()) {
    case ValueKind::kBool:
      return Basic::kBool;
    case ValueKind::kInt:
      return Basic::kInt;
    case ValueKind::kUint8:
      return Basic::kUint;
    case ValueKind::kFloat:
      return Basic::kFloat;
    case ValueKind::kComplex:
      return Basic::kComplex;
    case ValueKind::kString:
      return Basic::kString;
    case ValueKind::kNil:
    case ValueKind::kPage:
      return Basic::kOther;
  }
  return Basic::kOther;
}

bool IsIntegerClass(Basic b) { return b == Basic::kInt || b == Basic::kUint; }

constexpr std::string_view kIncompatible = "incompatible types for comparison";
constexpr std::string_view kInvalidType = "invalid type for comparison";

// eq: true when `a` equals any of `others`.
CallStatus Equal(const Value& a, std::span<const Value> others, bool& truth, std::string& message) {
  truth = false;
  // The arity of eq allows a single argument, so a call with nothing to compare against gets past
  // the count check and is refused here.
  if (others.empty()) return Fail(message, "missing argument for comparison");
  Basic ka = BasicOf(a);
  for (const Value& b : others) {
    Basic kb = BasicOf(b);
    bool same = false;
    // Both integer kinds compare by value, so a byte taken from a string by index can be compared
    // with a plain integer: the first byte of "a" equals 97.
    if (IsIntegerClass(ka) && IsIntegerClass(kb)) {
      same = a.IntegerValue() == b.IntegerValue();
    } else if (ka != kb || (ka == Basic::kOther && a.kind() != b.kind())) {
      // The absent value equals nothing but itself; any other mix of kinds is an error.
      if (!a.IsNil() && !b.IsNil()) return Fail(message, std::string(kIncompatible));
    } else {
      // Both sides now have the same class, and under kOther the same kind too, so the accessor
      // picked for a fits b as well.
      switch (ka) {
        case Basic::kBool:
          same = a.AsBool() == b.AsBool();
          break;
        case Basic::kFloat:
          same = a.AsFloat() == b.AsFloat();
          break;
        case Basic::kComplex:
          same = a.AsComplex() == b.AsComplex();
          break;
        case Basic::kString:
          same = a.AsString() == b.AsString();
          break;
        case Basic::kInt:
        case Basic::kUint:
        case Basic::kOther:  // two page records, or two absent values
          same = true;
          break;
      }
    }
    // The first match ends the search, so later arguments are not checked for type: 1 against 1
    // and "x" is true, while 1 against "x" and 1 fails at "x".
    if (same) {
      truth = true;
      return CallStatus::kOk;
    }
  }
  return CallStatus::kOk;
}

CallStatus Less(const Value& a, const Value& b, bool& truth, std::string& message) {
  truth = false;
  Basic ka = BasicOf(a);
  Basic kb = BasicOf(b);
  // Tested before the classes are compared, so an absent value or a page record on either side is
  // reported as an invalid type, not as an incompatible pair.
  if (ka == Basic::kOther || kb == Basic::kOther) return Fail(message, std::string(kInvalidType));
  if (IsIntegerClass(ka) && IsIntegerClass(kb)) {
    truth = a.IntegerValue() < b.IntegerValue();
    return CallStatus::kOk;
  }
  if (ka != kb) return Fail(message, std::string(kIncompatible));
  switch (ka) {
    case Basic::kFloat:
      truth = a.AsFloat() < b.AsFloat();
      return CallStatus::kOk;
    case Basic::kString:
      // Strings are ordered byte by byte, with no regard to language: "Z" sorts before "a".
      truth = a.AsString() < b.AsString();
      return CallStatus::kOk;
    default:
      // Booleans and complex values can be tested for equality but have no order, so two of the
      // same class still fail here.
      return Fail(message, std::string(kInvalidType));
  }
}

CallStatus Compare(Builtin f, std::span<const Value> args, Value& result, std::string& message) {
  bool truth = false;
  CallStatus st = CallStatus::kOk;
  switch (f) {
    case Builtin::kEq:
      st = Equal(args[0], args.subspan(1), truth, message);
      break;
    case Builtin::kNe:
      st = Equal(args[0], args.subspan(1), truth, message);
      truth = !truth;
      break;
    case Builtin::kLt:
      st = Less(args[0], args[1], truth, message);
      break;
    case Builtin::kGe:
      st = Less(args[0], args[1], truth, message);
      truth = !truth;
      break;
    case Builtin::kLe:
    case Builtin::kGt:
      // kLe is "less or equal" and kGt is its negation. For 5 and 3, Less and Equal both say
      // false, so kLe gives false and kGt true. Equal runs only after Less has succeeded, which
      // keeps the message of a failed Less.
      st = Less(args[0], args[1], truth, message);
      if (st == CallStatus::kOk && !truth) st = Equal(args[0], args.subspan(1), truth, message);
      if (f == Builtin::kGt) truth = !truth;
      break;
    default:
      break;
  }
  // The negations above also flip truth after a failure; that does no harm because truth is used
  // only when the status is kOk.
  if (st == CallStatus::kOk) result = Value::Bool(truth);
  return st;
}

// ---- index and slice -----------------------------------------------------------------

// Reads an index argument, which must be an integer within [0, limit].
CallStatus IndexArg(const Value& index, std::size_t limit, std::int64_t& x, std::string& message) {
  if (index.IsNil()) return Fail(message, "cannot index slice/array with nil");
  if (!index.IsInteger()) {
    return Fail(message, "cannot index slice/array with type " + std::string(TypeName(index)));
  }
  x = index.IntegerValue();
  // The limit itself passes, because a slice may begin or end just past the last byte. Index,
  // which needs a byte to read, refuses that value on its own.
  if (x < 0 || static_cast<std::uint64_t>(x) > limit) {
    std::string text = "index out of range: ";
    AppendDecimal(text, x);
    return Fail(message, std::move(text));
  }
  return CallStatus::kOk;
}

CallStatus Index(std::span<const Value> args, Value& result, std::string& message) {
  if (args[0].IsNil()) return Fail(message, "index of untyped nil");
  // Each index applies to the result of the one before. With no index the item comes back
  // unchanged; after one index it is a byte, so a second index fails the string test below.
  Value item = args[0];
  for (const Value& index : args.subspan(1)) {
    if (!item.IsString()) {
      return Fail(message, "can't index item of type " + std::string(TypeName(item)));
    }
    std::string_view s = item.AsString();
    std::int64_t x = 0;
    if (CallStatus st = IndexArg(index, s.size(), x, message); st != CallStatus::kOk) return st;
    if (static_cast<std::size_t>(x) == s.size()) {
      std::string text = "index out of range: ";
      AppendDecimal(text, x);
      return Fail(message, std::move(text));
    }
    // Picks a byte, not a character: index 0 of a string that starts with "é" in UTF-8 gives 195.
    // The cast keeps bytes above 127 from turning negative. s views the text of the old item, so
    // it must not be read after this assignment.
    item = Value::Uint8(static_cast<std::uint8_t>(s[static_cast<std::size_t>(x)]));
  }
  result = std::move(item);
  return CallStatus::kOk;
}

CallStatus Slice(std::span<const Value> args, Value& result, std::string& message) {
  const Value& item = args[0];
  if (item.IsNil()) return Fail(message, "slice of untyped nil");
  std::span<const Value> indexes = args.subspan(1);
  // The count is checked before the item's type, so four indexes give this message whatever the
  // item is.
  if (indexes.size() > 3) {
    std::string text = "too many slice indexes: ";
    AppendDecimal(text, static_cast<std::int64_t>(indexes.size()));
    return Fail(message, std::move(text));
  }
  if (!item.IsString()) {
    return Fail(message, "can't slice item of type " + std::string(TypeName(item)));
  }
  if (indexes.size() == 3) return Fail(message, "cannot 3-index slice a string");
  std::size_t size = item.AsString().size();
  // Missing indexes keep these defaults, the whole string. At most two indexes get this far, so
  // the loop stays inside the array.
  std::int64_t idx[2] = {0, static_cast<std::int64_t>(size)};
  for (std::size_t i = 0; i < indexes.size(); ++i) {
    if (CallStatus st = IndexArg(indexes[i], size, idx[i], message); st != CallStatus::kOk)
      return st;
  }
  // Both bounds are within the string by now, but their order is not yet known; a negative
  // difference would turn into a huge length in the cast below.
  if (idx[0] > idx[1]) {
    std::string text = "invalid slice index: ";
    AppendDecimal(text, idx[0]);
    text += " > ";
    AppendDecimal(text, idx[1]);
    return Fail(message, std::move(text));
  }
  // Takes a start and a length, not an end: "hello" with 1 and 3 asks for 2 bytes from 1 and gives
  // "el"; with 2 alone it gives "llo".
  result =
      item.Substring(static_cast<std::size_t>(idx[0]), static_cast<std::size_t>(idx[1] - idx[0]));
  return CallStatus::kOk;
}

constexpr char kUpperHex[] = "0123456789ABCDEF";

}  // namespace

// A max of -1 means no upper limit. Functions that read args[0] without a check need a min of at
// least 1 here, and the two-sided comparisons need exactly 2.
Arity BuiltinArity(Builtin f) {
  switch (f) {
    case Builtin::kAnd:
    case Builtin::kOr:
    case Builtin::kIndex:
    case Builtin::kSlice:
    case Builtin::kEq:
    case Builtin::kPrintf:
    case Builtin::kCall:
      return {1, -1};
    case Builtin::kNot:
    case Builtin::kLen:
      return {1, 1};
    case Builtin::kNe:
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe:
      return {2, 2};
    case Builtin::kPrint:
    case Builtin::kPrintln:
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery:
      return {0, -1};
  }
  return {0, -1};
}

// An empty result means the count fits, so callers can use it as the test as well as the message.
std::string ArityMessage(Builtin f, std::size_t got) {
  Arity a = BuiltinArity(f);
  auto n = static_cast<std::int64_t>(got);
  bool fits = n >= a.min && (a.max < 0 || n <= a.max);
  if (fits) return {};
  std::string text = "wrong number of args for ";
  text += BuiltinName(f);
  text += a.max < 0 ? ": want at least " : ": want ";
  // Printing min alone is enough: where there is an upper limit, it equals min.
  AppendDecimal(text, a.min);
  text += " got ";
  AppendDecimal(text, n);
  return text;
}

// A lone string is copied as it is; anything else, including no arguments, is formatted by
// AppendPrint.
void AppendArgumentText(std::string& out, std::span<const Value> args) {
  if (args.size() == 1 && args[0].IsString()) {
    out += args[0].AsString();
    return;
  }
  AppendPrint(out, args);
}

void AppendHtmlEscaped(std::string& out, std::string_view s) {
  // Start of the stretch not yet copied. Plain bytes are passed over and copied in one go before
  // the next replacement: for "a<b", "a" and "&lt;" are written at i = 1, last becomes 2, and the
  // final append adds "b".
  std::size_t last = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    std::string_view rep;
    switch (s[i]) {
      case '\'':
        rep = "&#39;";
        break;
      case '"':
        rep = "&#34;";
        break;
      case '&':
        rep = "&amp;";
        break;
      case '<':
        rep = "&lt;";
        break;
      case '>':
        rep = "&gt;";
        break;
      case '\0':
        // A zero byte is replaced by U+FFFD, written as its three UTF-8 bytes.
        rep = "\xEF\xBF\xBD";
        break;
      default:
        // Continues the for loop, not the switch, so a plain byte skips the copying below and
        // stays in the pending stretch.
        continue;
    }
    out.append(s, last, i - last);
    out += rep;
    last = i + 1;
  }
  // When the last byte was replaced, last equals the size, which is a valid start and appends
  // nothing.
  out.append(s, last);
}

void AppendJsEscaped(std::string& out, std::string_view s) {
  auto unicode = [&out](char32_t r) {
    out += "\\u";
    int digits = r > 0xFFFF ? (r > 0xFFFFF ? 6 : 5) : 4;
    for (int i = digits - 1; i >= 0; --i) out += kUpperHex[(r >> (4 * i)) & 15];
  };
  for (std::size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '\\':
        case '\'':
        case '"':
          out += '\\';
          out += static_cast<char>(c);
          break;
        // Written as escapes so that the output holds no literal "<", ">" or "&" that HTML around
        // the script could read as markup.
        case '<':
        case '>':
        case '&':
        case '=':
          unicode(c);
          break;
        default:
          if (c < 0x20) {
            unicode(c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    // Decodes one character from the rest of the text, which is never empty here. The loop moves
    // on by its width, so a width of zero would never end.
    text::DecodedRune r = text::DecodeRune(s.substr(i));
    // An invalid byte reads as U+FFFD, which is printable: the byte passes unchanged.
    if (r.rune != text::kRuneError && !text::IsPrint(r.rune)) {
      unicode(r.rune);
    } else {
      out.append(s, i, r.width);
    }
    i += r.width;
  }
}

void AppendQueryEscaped(std::string& out, std::string_view s) {
  for (char ch : s) {
    // Where char is signed, a byte above 127 would be negative and give a wrong index into the hex
    // digits.
    auto c = static_cast<unsigned char>(ch);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      // Works on bytes, so a character of several bytes becomes several escapes: "é" in UTF-8
      // gives "%C3%A9".
      out += '%';
      out += kUpperHex[c >> 4];
      out += kUpperHex[c & 15];
    }
  }
}

// Must list the same functions that AppendBuiltinText handles: for any other, that function
// appends nothing and still returns kOk.
bool YieldsString(Builtin f) {
  switch (f) {
    case Builtin::kPrint:
    case Builtin::kPrintln:
    case Builtin::kPrintf:
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery:
      return true;
    default:
      return false;
  }
}

CallStatus AppendBuiltinText(Builtin f, std::span<const Value> args, std::string& out,
                             std::string& message) {
  switch (f) {
    case Builtin::kPrint:
      AppendPrint(out, args);
      return CallStatus::kOk;
    case Builtin::kPrintln:
      // Puts a space between every two arguments, whatever their types, and ends the line even
      // when there are none.
      for (std::size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ' ';
        AppendText(out, args[i]);
      }
      out += '\n';
      return CallStatus::kOk;
    case Builtin::kPrintf:
      // Checked before anything is appended, so out is unchanged on failure. The status is
      // kArgError, which lets a caller tell a wrong argument from a call that failed.
      if (!args[0].IsString()) {
        message = "wrong type for value; expected string; got " + std::string(TypeName(args[0]));
        return CallStatus::kArgError;
      }
      AppendPrintf(out, args[0].AsString(), args.subspan(1));
      return CallStatus::kOk;
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: {
      // Declared outside the branch because text may view it until the escaping below is done. A
      // lone string is viewed directly, with no formatting.
      std::string joined;
      std::string_view text;
      if (args.size() == 1 && args[0].IsString()) {
        text = args[0].AsString();
      } else {
        AppendPrint(joined, args);
        text = joined;
      }
      if (f == Builtin::kHtml) AppendHtmlEscaped(out, text);
      if (f == Builtin::kJs) AppendJsEscaped(out, text);
      if (f == Builtin::kUrlquery) AppendQueryEscaped(out, text);
      return CallStatus::kOk;
    }
    default:
      return CallStatus::kOk;
  }
}

CallStatus CallBuiltin(Builtin f, std::span<const Value> args, Value& result,
                       std::string& message) {
  switch (f) {
    case Builtin::kAnd:
      // Returns the first argument that is not true. The last one is left out of the loop because
      // it is the answer either way. With no arguments the size minus one would wrap around, hence
      // the minimum of one.
      for (const Value& v : args.first(args.size() - 1)) {
        if (!Truth(v)) {
          result = v;
          return CallStatus::kOk;
        }
      }
      result = args.back();
      return CallStatus::kOk;
    case Builtin::kOr:
      // The mirror of the case above: the first true argument wins, and the last is returned
      // untested.
      for (const Value& v : args.first(args.size() - 1)) {
        if (Truth(v)) {
          result = v;
          return CallStatus::kOk;
        }
      }
      result = args.back();
      return CallStatus::kOk;
    case Builtin::kNot:
      result = Value::Bool(!Truth(args[0]));
      return CallStatus::kOk;
    case Builtin::kLen:
      if (args[0].IsString()) {
        // Counts bytes, not characters, in line with the positions that index and slice use.
        result = Value::Int(static_cast<std::int64_t>(args[0].AsString().size()));
        return CallStatus::kOk;
      }
      if (args[0].IsNil()) return Fail(message, "len of nil pointer");
      return Fail(message, "len of type " + std::string(TypeName(args[0])));
    case Builtin::kIndex:
      return Index(args, result, message);
    case Builtin::kSlice:
      return Slice(args, result, message);
    case Builtin::kEq:
    case Builtin::kNe:
    case Builtin::kLt:
    case Builtin::kLe:
    case Builtin::kGt:
    case Builtin::kGe:
      return Compare(f, args, result, message);
    case Builtin::kPrint:
    case Builtin::kPrintln:
    case Builtin::kPrintf:
    case Builtin::kHtml:
    case Builtin::kJs:
    case Builtin::kUrlquery: {
      std::string s;
      CallStatus st = AppendBuiltinText(f, args, s, message);
      // The text is gathered in a local string first, so a failed printf leaves result alone.
      if (st == CallStatus::kOk) result = Value::String(std::move(s));
      return st;
    }
    case Builtin::kCall:
      // No kind of value handled here is a function, so a call fails for any argument and just the
      // message differs.
      if (args[0].IsNil()) return Fail(message, "call of nil");
      return Fail(message, "non-function of type " + std::string(TypeName(args[0])));
  }
  return CallStatus::kOk;
}

}  // namespace vellum::pagetemplate
