/*
 * Splits template source into items, one for each call of Next(). It is a state machine: a state's
 * method reads a stretch of input, emits at most one item and names the state to run next, so text
 * and actions alternate until the end or an error leads to kDone. start_ and start_line_ mark
 * where the pending item began, pos_ and line_ how far reading has come. NextRune() counts line
 * breaks as it goes; code that moves pos_ by itself must count them, directly or through Ignore(),
 * before the next item starts.
 */
#include "pagetemplate/syntax/lexer.hpp"

#include <algorithm>

#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace vellum::pagetemplate {
namespace {

constexpr char32_t kEof = 0xFFFFFFFF;
constexpr std::string_view kLeftDelim = "{{";
constexpr std::string_view kRightDelim = "}}";
constexpr std::string_view kLeftComment = "/*";
constexpr std::string_view kRightComment = "*/";
constexpr std::size_t kTrimMarkerLen = 2;  // "-" and one white-space byte

// Only these four separate tokens and count for trim markers; other Unicode white space is
// an unrecognized character inside an action.
constexpr bool IsSpaceByte(char32_t r) { return r == ' ' || r == '\t' || r == '\r' || r == '\n'; }

// The blank is part of the marker, which is what keeps "{{-3}}" a negative number while "{{- 3}}"
// trims.
bool HasLeftTrimMarker(std::string_view s) {
  return s.size() >= 2 && s[0] == '-' && IsSpaceByte(static_cast<unsigned char>(s[1]));
}

bool HasRightTrimMarker(std::string_view s) {
  return s.size() >= 2 && IsSpaceByte(static_cast<unsigned char>(s[0])) && s[1] == '-';
}

std::size_t RightTrimLength(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsSpaceByte(static_cast<unsigned char>(s[s.size() - 1 - n]))) ++n;
  return n;
}

std::size_t LeftTrimLength(std::string_view s) {
  std::size_t n = 0;
  while (n < s.size() && IsSpaceByte(static_cast<unsigned char>(s[n]))) ++n;
  return n;
}

std::size_t CountNewlines(std::string_view s) {
  return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
}

ItemType KeywordOrIdentifier(std::string_view word) {
  struct Keyword {
    std::string_view word;
    ItemType type;
  };
  // "true" and "false" share one type, so the item's text has to tell them apart.
  static constexpr Keyword kKeywords[] = {
      {"block", ItemType::kBlock},
      {"break", ItemType::kBreak},
      {"continue", ItemType::kContinue},
      {"define", ItemType::kDefine},
      {"else", ItemType::kElse},
      {"end", ItemType::kEnd},
      {"if", ItemType::kIf},
      {"nil", ItemType::kNil},
      {"range", ItemType::kRange},
      {"template", ItemType::kTemplate},
      {"with", ItemType::kWith},
      {"true", ItemType::kBool},
      {"false", ItemType::kBool},
  };
  for (const auto& k : kKeywords) {
    if (k.word == word) return k.type;
  }
  return ItemType::kIdentifier;
}

}  // namespace

bool IsAlphaNumeric(char32_t r) { return r == '_' || text::IsLetter(r) || text::IsDigit(r); }

std::string Item::String() const {
  if (type == ItemType::kEOF) return "EOF";
  if (type == ItemType::kError) return std::string(val);
  if (type > ItemType::kKeywordsBegin) return "<" + std::string(val) + ">";
  if (val.size() > 10) return text::QuoteCut(val, 10) + "...";
  return text::Quote(val);
}

// Greedy scan of a number's shape, returning its length from `from`. A true `ok` means only that
// no letter, digit or "_" follows directly: "0x" passes with length 2, so the value still has to
// be checked on conversion.
NumberScan ScanNumber(std::string_view s, std::size_t from) {
  std::size_t p = from;
  auto accept = [&](std::string_view valid) {
    if (p < s.size() && valid.find(s[p]) != std::string_view::npos) {
      ++p;
      return true;
    }
    return false;
  };
  auto accept_run = [&](std::string_view valid) {
    while (accept(valid)) {
    }
  };
  constexpr std::string_view kDecimal = "0123456789_";
  constexpr std::string_view kHex = "0123456789abcdefABCDEF_";
  accept("+-");
  std::string_view digits = kDecimal;
  if (accept("0")) {
    // A leading 0 alone does not make a fraction octal, so the digits stay decimal.
    if (accept("xX")) {
      digits = kHex;
    } else if (accept("oO")) {
      digits = "01234567_";
    } else if (accept("bB")) {
      digits = "01_";
    }
  }
  accept_run(digits);
  if (accept(".")) accept_run(digits);
  // "e" is itself a hex digit, so a hex number takes its exponent after "p": "0x1p4" but "1e4".
  if (digits == kDecimal && accept("eE")) {
    accept("+-");
    accept_run(kDecimal);
  }
  if (digits == kHex && accept("pP")) {
    accept("+-");
    accept_run(kDecimal);
  }
  accept("i");
  text::DecodedRune d = text::DecodeRune(s.substr(p));
  // The offending character is counted in the length so that the error can quote it: "12ab" gives
  // length 3 and the message shows "12a".
  if (d.width > 0 && IsAlphaNumeric(d.rune)) return {p + d.width - from, false};
  return {p - from, true};
}

// Some states emit nothing, such as a comment or the opening of a string, so states are run until
// one yields an item. After the end or an error, further calls keep returning EOF.
Item Lexer::Next() {
  has_item_ = false;
  while (!has_item_) state_ = Run(state_);
  return item_;
}

Lexer::State Lexer::Run(State s) {
  switch (s) {
    case State::kText:
      return LexText();
    case State::kLeftDelim:
      return LexLeftDelim();
    case State::kComment:
      return LexComment();
    case State::kRightDelim:
      return LexRightDelim();
    case State::kInsideAction:
      return LexInsideAction();
    case State::kSpace:
      return LexSpace();
    case State::kIdentifier:
      return LexIdentifier();
    case State::kField:
      return LexFieldOrVariable(ItemType::kField);
    case State::kVariable:
      return LexFieldOrVariable(ItemType::kVariable);
    case State::kChar:
      return LexQuoted('\'', ItemType::kCharConstant, "unterminated character constant");
    case State::kQuote:
      return LexQuoted('"', ItemType::kString, "unterminated quoted string");
    case State::kRawQuote:
      return LexRawQuote();
    case State::kNumber:
      return LexNumber();
    case State::kDone:
      Emit(Item{ItemType::kEOF, pos_, start_line_, {}});
      return State::kDone;
  }
  return State::kDone;
}

char32_t Lexer::NextRune() {
  if (pos_ >= input_.size()) {
    width_ = 0;
    return kEof;
  }
  text::DecodedRune d = text::DecodeRune(input_.substr(pos_));
  width_ = d.width;
  pos_ += d.width;
  if (d.rune == '\n') ++line_;
  return d.rune;
}

// Undoes just the last NextRune(), since the width is then cleared; after Peek() it has nothing to
// undo. The width test comes first so that input_[pos_] is not read at the end of input.
void Lexer::Backup() {
  pos_ -= width_;
  if (width_ == 1 && input_[pos_] == '\n') --line_;
  width_ = 0;
}

char32_t Lexer::Peek() {
  char32_t r = NextRune();
  Backup();
  return r;
}

// line_ must already include the breaks in this item's text, because it becomes the next item's
// starting line.
Item Lexer::ThisItem(ItemType type) {
  Item i{type, start_, start_line_, input_.substr(start_, pos_ - start_)};
  start_ = pos_;
  start_line_ = line_;
  return i;
}

// For text skipped without NextRune(), which therefore still holds uncounted line breaks.
void Lexer::Ignore() {
  line_ += CountNewlines(input_.substr(start_, pos_ - start_));
  start_ = pos_;
  start_line_ = line_;
}

Lexer::State Lexer::Errorf(std::string text) {
  error_ = std::move(text);
  Emit(Item{ItemType::kError, start_, start_line_, error_});
  return State::kDone;
}

Lexer::RightDelim Lexer::AtRightDelim() const {
  std::string_view rest = input_.substr(pos_);
  // Needs a blank before the "-": " -}}" trims, "-}}" does not.
  if (HasRightTrimMarker(rest) && rest.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
    return {true, true};
  }
  return {rest.starts_with(kRightDelim), false};
}

bool Lexer::AtTerminator() {
  char32_t r = Peek();
  if (IsSpaceByte(r)) return true;
  switch (r) {
    case kEof:
    case '.':
    case ',':
    case '|':
    case ':':
    case ')':
    case '(':
      return true;
    default:
      return input_.substr(pos_).starts_with(kRightDelim);
  }
}

Lexer::State Lexer::LexText() {
  std::size_t x = input_.find(kLeftDelim, pos_);
  if (x != std::string_view::npos) {
    if (x > pos_) {
      pos_ = x;
      std::size_t trim = 0;
      // For "a \n{{- b", trim is 2: the text item is "a", and Ignore() then skips the blank and
      // the line break, adding one to line_.
      if (HasLeftTrimMarker(input_.substr(pos_ + kLeftDelim.size()))) {
        trim = RightTrimLength(input_.substr(start_, pos_ - start_));
      }
      pos_ -= trim;
      line_ += CountNewlines(input_.substr(start_, pos_ - start_));
      Item text = ThisItem(ItemType::kText);
      pos_ += trim;
      Ignore();
      // Text that was all blanks and trimmed away gives no item, so lexing goes straight on to the
      // delimiter.
      if (!text.val.empty()) {
        Emit(text);
        return State::kLeftDelim;
      }
    }
    return LexLeftDelim();
  }
  pos_ = input_.size();
  if (pos_ > start_) {
    line_ += CountNewlines(input_.substr(start_, pos_ - start_));
    Emit(ItemType::kText);
    return State::kText;
  }
  Emit(ItemType::kEOF);
  return State::kDone;
}

Lexer::State Lexer::LexLeftDelim() {
  pos_ += kLeftDelim.size();
  bool trim = HasLeftTrimMarker(input_.substr(pos_));
  std::size_t after_marker = trim ? kTrimMarkerLen : 0;
  if (input_.substr(pos_ + after_marker).starts_with(kLeftComment)) {
    pos_ += after_marker;
    Ignore();
    return State::kComment;
  }
  Item delim = ThisItem(ItemType::kLeftDelim);
  pos_ += after_marker;
  Ignore();
  paren_depth_ = 0;
  Emit(delim);
  return State::kInsideAction;
}

Lexer::State Lexer::LexComment() {
  pos_ += kLeftComment.size();
  std::size_t x = input_.find(kRightComment, pos_);
  if (x == std::string_view::npos) return Errorf("unclosed comment");
  pos_ = x + kRightComment.size();
  RightDelim rd = AtRightDelim();
  if (!rd.delim) return Errorf("comment ends before closing delimiter");
  if (rd.trim) pos_ += kTrimMarkerLen;
  pos_ += kRightDelim.size();
  if (rd.trim) pos_ += LeftTrimLength(input_.substr(pos_));
  // Counts the line breaks of the comment and the trimmed blanks together, as neither went through
  // NextRune().
  Ignore();
  return State::kText;
}

Lexer::State Lexer::LexRightDelim() {
  RightDelim rd = AtRightDelim();
  // The marker is dropped before the item is emitted and the blanks after the delimiter once it
  // is, so the item's text is just "}}".
  if (rd.trim) {
    pos_ += kTrimMarkerLen;
    Ignore();
  }
  pos_ += kRightDelim.size();
  Emit(ItemType::kRightDelim);
  if (rd.trim) {
    pos_ += LeftTrimLength(input_.substr(pos_));
    Ignore();
  }
  return State::kText;
}

Lexer::State Lexer::LexInsideAction() {
  // Checked first, since "}" is printable ASCII and would otherwise come out as a plain kChar
  // item.
  if (AtRightDelim().delim) {
    if (paren_depth_ == 0) return LexRightDelim();
    return Errorf("unclosed left paren");
  }
  char32_t r = NextRune();
  if (r == kEof) return Errorf("unclosed action");
  if (IsSpaceByte(r)) {
    Backup();
    return LexSpace();
  }
  switch (r) {
    case '=':
      Emit(ItemType::kAssign);
      return State::kInsideAction;
    case ':':
      if (NextRune() != '=') return Errorf("expected :=");
      Emit(ItemType::kDeclare);
      return State::kInsideAction;
    case '|':
      Emit(ItemType::kPipe);
      return State::kInsideAction;
    case '"':
      // The opening quote stays between start_ and pos_, so the item's text includes both quotes.
      return State::kQuote;
    case '`':
      return State::kRawQuote;
    case '$':
      return State::kVariable;
    case '\'':
      return State::kChar;
    case '.':
      // ".5" is a number; any other "." starts a field or is dot itself.
      if (pos_ < input_.size() && (input_[pos_] < '0' || input_[pos_] > '9')) {
        return State::kField;
      }
      Backup();
      return State::kNumber;
    case '+':
    case '-':
      Backup();
      return State::kNumber;
    case '(':
      Emit(ItemType::kLeftParen);
      ++paren_depth_;
      return State::kInsideAction;
    case ')':
      if (--paren_depth_ < 0) return Errorf("unexpected right paren");
      Emit(ItemType::kRightParen);
      return State::kInsideAction;
    default:
      break;
  }
  if (r >= '0' && r <= '9') {
    Backup();
    return State::kNumber;
  }
  if (IsAlphaNumeric(r)) {
    Backup();
    return State::kIdentifier;
  }
  if (r < 0x80 && text::IsPrint(r)) {
    Emit(ItemType::kChar);
    return State::kInsideAction;
  }
  return Errorf("unrecognized character in action: " + text::FormatCodePoint(r));
}

// Needs at least one blank at pos_, since it looks back at the last one read. In "a  -}}" the
// first blank becomes a space item and the second is left for LexRightDelim().
Lexer::State Lexer::LexSpace() {
  int spaces = 0;
  while (IsSpaceByte(Peek())) {
    NextRune();
    ++spaces;
  }
  // The last blank may belong to a right trim marker: leave it to the delimiter.
  std::string_view from_last = input_.substr(pos_ - 1);
  if (HasRightTrimMarker(from_last) && from_last.substr(kTrimMarkerLen).starts_with(kRightDelim)) {
    --pos_;
    // NextRune() has counted this break and Ignore() will count it again with the marker, so it is
    // taken back here.
    if (input_[pos_] == '\n') --line_;
    if (spaces == 1) return LexRightDelim();
  }
  Emit(ItemType::kSpace);
  return State::kInsideAction;
}

Lexer::State Lexer::LexIdentifier() {
  char32_t r;
  while (IsAlphaNumeric(r = NextRune())) {
  }
  Backup();
  // `r` still holds the character that ended the word, so for "a+b" the message names "+".
  if (!AtTerminator()) return Errorf("bad character " + text::FormatCodePoint(r));
  Emit(KeywordOrIdentifier(input_.substr(start_, pos_ - start_)));
  return State::kInsideAction;
}

// Entered with the "." or "$" already read, so it stays in the item: ".Name" is one field. Alone,
// "." becomes kDot and "$" stays a variable.
Lexer::State Lexer::LexFieldOrVariable(ItemType type) {
  if (AtTerminator()) {
    Emit(type == ItemType::kVariable ? ItemType::kVariable : ItemType::kDot);
    return State::kInsideAction;
  }
  char32_t r;
  while (IsAlphaNumeric(r = NextRune())) {
  }
  Backup();
  if (!AtTerminator()) return Errorf("bad character " + text::FormatCodePoint(r));
  Emit(type);
  return State::kInsideAction;
}

Lexer::State Lexer::LexQuoted(char32_t quote, ItemType type, const char* unterminated) {
  while (true) {
    char32_t r = NextRune();
    if (r == '\\') {
      r = NextRune();
      // The character after a backslash is skipped, so an escaped quote does not close the string.
      // Whether the escape is valid is not checked; a line break or the end of input still falls
      // through to the error.
      if (r != kEof && r != '\n') continue;
    }
    if (r == kEof || r == '\n') return Errorf(unterminated);
    if (r == quote) break;
  }
  Emit(type);
  return State::kInsideAction;
}

Lexer::State Lexer::LexRawQuote() {
  while (true) {
    char32_t r = NextRune();
    if (r == kEof) return Errorf("unterminated raw quoted string");
    if (r == '`') break;
  }
  Emit(ItemType::kRawString);
  return State::kInsideAction;
}

Lexer::State Lexer::LexNumber() {
  NumberScan n = ScanNumber(input_, pos_);
  pos_ += n.len;
  if (!n.ok)
    return Errorf("bad number syntax: " + text::Quote(input_.substr(start_, pos_ - start_)));
  if (pos_ < input_.size() && (input_[pos_] == '+' || input_[pos_] == '-')) {
    // A complex constant such as 1+2i: no blanks, and it must end in "i".
    NumberScan imag = ScanNumber(input_, pos_);
    pos_ += imag.len;
    // For "1+2i" the first scan stops at "+" and the second takes "+2i"; "1+2" is an error. The
    // sign guarantees that imag.len is at least 1, so input_[pos_ - 1] is in range.
    if (!imag.ok || input_[pos_ - 1] != 'i') {
      return Errorf("bad number syntax: " + text::Quote(input_.substr(start_, pos_ - start_)));
    }
    Emit(ItemType::kComplex);
  } else {
    Emit(ItemType::kNumber);
  }
  return State::kInsideAction;
}

}  // namespace vellum::pagetemplate
