#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pagetemplate/syntax/location.hpp"

namespace vellum::pagetemplate {

enum class ItemType {
  kError,         // a lexical error; `val` is its description
  kBool,          // true, false
  kChar,          // a printable ASCII character with no other meaning, such as ","
  kCharConstant,  // 'a'
  kComplex,       // 1+2i
  kAssign,        // =
  kDeclare,       // :=
  kEOF,
  kField,       // .Name
  kIdentifier,  // a function name
  kLeftDelim,   // {{ (any trim marker is not part of it)
  kLeftParen,
  kNumber,
  kPipe,
  kRawString,  // `abc`
  kRightDelim,
  kRightParen,
  kSpace,  // white space inside an action
  kString,
  kText,      // template text outside actions
  kVariable,  // $ or $name
  // Keywords follow; they print as <word> in messages.
  kKeywordsBegin,
  kBlock,
  kBreak,
  kContinue,
  kDot,
  kDefine,
  kElse,
  kEnd,
  kIf,
  kNil,
  kRange,
  kTemplate,
  kWith,
};

struct Item {
  ItemType type = ItemType::kEOF;
  Pos pos = 0;           // byte offset of the token
  std::size_t line = 1;  // line of its first byte
  std::string_view val;  // into the lexer's input, or the lexer's error text

  /// The token as "unexpected %s" prints it: EOF, a lexical error's text, <keyword>, or the
  /// text quoted (cut to ten characters and followed by "..." when longer).
  std::string String() const;
};

/// The number prefix of `s` from `from`: sign, base prefix, digits with underscores,
/// fraction, exponent and a trailing "i". `ok` is false when a letter or digit follows
/// directly; `len` then includes that character.
struct NumberScan {
  std::size_t len;
  bool ok;
};
NumberScan ScanNumber(std::string_view s, std::size_t from);

/// True for the characters of identifiers: "_" and Unicode letters and digits.
bool IsAlphaNumeric(char32_t r);

/// Splits template text into tokens, one per call of Next(). After an error or the end of
/// the input every further call yields kEOF. `input` must outlive the lexer and its items.
class Lexer {
 public:
  explicit Lexer(std::string_view input) : input_(input) {}
  Lexer(const Lexer&) = delete;
  Lexer& operator=(const Lexer&) = delete;

  Item Next();

 private:
  enum class State {
    kText,
    kLeftDelim,
    kComment,
    kRightDelim,
    kInsideAction,
    kSpace,
    kIdentifier,
    kField,
    kVariable,
    kChar,
    kQuote,
    kRawQuote,
    kNumber,
    kDone,
  };

  State Run(State s);
  State LexText();
  State LexLeftDelim();
  State LexComment();
  State LexRightDelim();
  State LexInsideAction();
  State LexSpace();
  State LexIdentifier();
  State LexFieldOrVariable(ItemType type);
  State LexQuoted(char32_t quote, ItemType type, const char* unterminated);
  State LexRawQuote();
  State LexNumber();

  char32_t NextRune();
  void Backup();
  char32_t Peek();
  bool AtTerminator();
  struct RightDelim {
    bool delim;
    bool trim;
  };
  RightDelim AtRightDelim() const;
  Item ThisItem(ItemType type);
  void Emit(ItemType type) { Emit(ThisItem(type)); }
  void Emit(const Item& item) {
    item_ = item;
    has_item_ = true;
  }
  void Ignore();
  State Errorf(std::string text);

  std::string_view input_;
  std::size_t pos_ = 0;
  std::size_t start_ = 0;
  std::size_t width_ = 0;  // of the last rune read, for Backup()
  std::size_t line_ = 1;
  std::size_t start_line_ = 1;
  int paren_depth_ = 0;
  State state_ = State::kText;
  Item item_;
  bool has_item_ = false;
  std::string error_;
};

}  // namespace vellum::pagetemplate
