#pragma once

#include <cassert>
#include <complex>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pagetemplate/syntax/builtin_names.hpp"
#include "pagetemplate/syntax/location.hpp"

namespace vellum::pagetemplate {

// The parsed form of a template. Nodes own their children through unique_ptr; a whole body
// is deep-copied with Clone(), which is what the escaping pass does before it rewrites a
// template for a second context. Every node records the byte offset of its first token in
// the source text (see Tree::text), and String() rebuilds its text from the parsed form, as
// execution messages print it.

enum class NodeType {
  // Elements of a body.
  kList,      // ListNode: a sequence of elements
  kText,      // TextNode
  kAction,    // ActionNode: {{pipeline}}
  kIf,        // IfNode
  kRange,     // RangeNode
  kWith,      // WithNode
  kTemplate,  // TemplateNode: {{template "name" pipeline}} and the call made by {{block}}
  kBreak,     // BreakNode
  kContinue,  // ContinueNode
  // Parts of pipelines.
  kPipe,        // PipeNode: also an argument when parenthesised
  kCommand,     // CommandNode
  kIdentifier,  // IdentifierNode: a function name
  kField,       // FieldNode: .A.B
  kVariable,    // VariableNode: $x.A.B
  kChain,       // ChainNode: (pipeline).A.B
  kDot,         // DotNode
  kNil,         // NilNode
  kBool,        // BoolNode
  kNumber,      // NumberNode
  kString,      // StringNode
};

struct Node;
struct Tree;
using NodePtr = std::unique_ptr<Node>;

struct Node {
  Node(NodeType t, Pos p) : type(t), pos(p) {}
  virtual ~Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  /// The node's text rebuilt from its parsed form, e.g. `.Title` or `index "abc" 9`.
  std::string String() const {
    std::string out;
    WriteString(out);
    return out;
  }
  /// Appends String() to `out`.
  virtual void WriteString(std::string& out) const = 0;
  /// A deep copy.
  virtual NodePtr Clone() const = 0;

  /// This node as its concrete type; the type must match.
  template <class T>
  T& As() {
    assert(type == T::kType);
    return static_cast<T&>(*this);
  }
  template <class T>
  const T& As() const {
    assert(type == T::kType);
    return static_cast<const T&>(*this);
  }

  const NodeType type;
  Pos pos;
};

/// A deep copy of `n` with its static type kept; null stays null.
template <class T>
std::unique_ptr<T> CloneNode(const std::unique_ptr<T>& n) {
  if (!n) return nullptr;
  return std::unique_ptr<T>(static_cast<T*>(n->Clone().release()));
}

struct ListNode final : Node {
  static constexpr NodeType kType = NodeType::kList;
  explicit ListNode(Pos p) : Node(kType, p) {}
  ~ListNode() override;
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;
  std::unique_ptr<ListNode> CloneList() const;

  std::vector<NodePtr> nodes;
};

/// Template text outside actions, byte for byte (after trim markers took their white space).
struct TextNode final : Node {
  static constexpr NodeType kType = NodeType::kText;
  TextNode(Pos p, std::string t) : Node(kType, p), text(std::move(t)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::string text;
};

struct CommandNode;
struct VariableNode;

/// Commands joined by "|", optionally after a declaration ($x := ...) or an assignment
/// ($x = ...). In a range, `decl` may hold two variables (index or key, then element).
struct PipeNode final : Node {
  static constexpr NodeType kType = NodeType::kPipe;
  explicit PipeNode(Pos p) : Node(kType, p) {}
  ~PipeNode() override;
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  bool is_assign = false;  // "=" rather than ":="; meaningful only when decl is non-empty
  std::vector<std::unique_ptr<VariableNode>> decl;
  std::vector<std::unique_ptr<CommandNode>> cmds;
};

/// An argument standing alone, or a function (IdentifierNode) or method (FieldNode and the
/// like) followed by its arguments. `args` is never empty after parsing.
struct CommandNode final : Node {
  static constexpr NodeType kType = NodeType::kCommand;
  explicit CommandNode(Pos p) : Node(kType, p) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::vector<NodePtr> args;  // Identifier, Field, Variable, Chain, Dot, Nil, Bool, Number,
                              // String, or Pipe (a parenthesised pipeline)
};

/// {{pipeline}}: prints the pipeline's value unless it declares or assigns.
struct ActionNode final : Node {
  static constexpr NodeType kType = NodeType::kAction;
  ActionNode(Pos p, std::unique_ptr<PipeNode> pl) : Node(kType, p), pipe(std::move(pl)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::unique_ptr<PipeNode> pipe;
};

/// The shared shape of if, range and with. `else_list` is null when there is no else
/// branch; an "else if" chain is an else_list holding exactly one nested IfNode.
struct BranchNode : Node {
  BranchNode(NodeType t, Pos p) : Node(t, p) {}
  void WriteString(std::string& out) const override;

  std::unique_ptr<PipeNode> pipe;
  std::unique_ptr<ListNode> list;
  std::unique_ptr<ListNode> else_list;

 protected:
  void CopyInto(BranchNode& to) const;
  virtual std::string_view Keyword() const = 0;
};

struct IfNode final : BranchNode {
  static constexpr NodeType kType = NodeType::kIf;
  explicit IfNode(Pos p) : BranchNode(kType, p) {}
  NodePtr Clone() const override;

 private:
  std::string_view Keyword() const override { return "if"; }
};

struct RangeNode final : BranchNode {
  static constexpr NodeType kType = NodeType::kRange;
  explicit RangeNode(Pos p) : BranchNode(kType, p) {}
  NodePtr Clone() const override;

 private:
  std::string_view Keyword() const override { return "range"; }
};

struct WithNode final : BranchNode {
  static constexpr NodeType kType = NodeType::kWith;
  explicit WithNode(Pos p) : BranchNode(kType, p) {}
  NodePtr Clone() const override;

 private:
  std::string_view Keyword() const override { return "with"; }
};

/// A call of the template `name`, with the pipeline's value as dot, or no value when `pipe`
/// is null. The escaping pass may point `name` at a copy made for another context.
struct TemplateNode final : Node {
  static constexpr NodeType kType = NodeType::kTemplate;
  TemplateNode(Pos p, std::string n) : Node(kType, p), name(std::move(n)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::string name;
  std::unique_ptr<PipeNode> pipe;  // may be null
  /// The slot of the template table that holds the body named `name`, filled in by the set
  /// once the calling body is escaped for good, so that a call need not look the name up; a
  /// slot emptied later (a body dropped) reads as no body. Null until then, and in copies.
  const std::unique_ptr<Tree>* target = nullptr;
};

struct BreakNode final : Node {
  static constexpr NodeType kType = NodeType::kBreak;
  explicit BreakNode(Pos p) : Node(kType, p) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;
};

struct ContinueNode final : Node {
  static constexpr NodeType kType = NodeType::kContinue;
  explicit ContinueNode(Pos p) : Node(kType, p) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;
};

/// A function name. The parser accepts only built-ins, so `builtin` is always set on parsed
/// nodes. Functions added after parsing (the escaping pass's steps) leave `builtin` empty and
/// are named by `name`; `function` is then a number agreed between whoever adds the node and
/// the executor, so that execution need not look the name up.
struct IdentifierNode final : Node {
  static constexpr NodeType kType = NodeType::kIdentifier;
  IdentifierNode(Pos p, std::string n) : Node(kType, p), name(std::move(n)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::string name;
  std::optional<Builtin> builtin;
  int function = -1;
};

/// A field chain on dot: .A.B is {"A", "B"}.
struct FieldNode final : Node {
  static constexpr NodeType kType = NodeType::kField;
  FieldNode(Pos p, std::vector<std::string> i) : Node(kType, p), ident(std::move(i)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::vector<std::string> ident;  // field names without their dots
};

/// A variable and the fields chained on it: $x.A is {"$x", "A"}; $ alone is {"$"}.
struct VariableNode final : Node {
  static constexpr NodeType kType = NodeType::kVariable;
  VariableNode(Pos p, std::vector<std::string> i) : Node(kType, p), ident(std::move(i)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::vector<std::string> ident;
};

/// Fields chained on a term that is neither dot, a field nor a variable: (pipeline).A.B.
struct ChainNode final : Node {
  static constexpr NodeType kType = NodeType::kChain;
  ChainNode(Pos p, NodePtr n) : Node(kType, p), node(std::move(n)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  NodePtr node;                    // in parsed templates, a PipeNode
  std::vector<std::string> field;  // field names without their dots
};

struct DotNode final : Node {
  static constexpr NodeType kType = NodeType::kDot;
  explicit DotNode(Pos p) : Node(kType, p) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;
};

struct NilNode final : Node {
  static constexpr NodeType kType = NodeType::kNil;
  explicit NilNode(Pos p) : Node(kType, p) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;
};

struct BoolNode final : Node {
  static constexpr NodeType kType = NodeType::kBool;
  BoolNode(Pos p, bool v) : Node(kType, p), value(v) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  bool value;
};

/// A number or character constant, with every reading of it that holds. 1e3 is int, uint and
/// float at once; 2i is only complex; 'a' is int, uint and float with `is_char` set;
/// 18446744073709551615 is uint and float but not int. Which reading a constant takes at
/// execution is the executor's rule; `text` is the constant as written.
struct NumberNode final : Node {
  static constexpr NodeType kType = NodeType::kNumber;
  NumberNode(Pos p, std::string t) : Node(kType, p), text(std::move(t)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  bool is_int = false;
  bool is_uint = false;
  bool is_float = false;
  bool is_complex = false;
  bool is_char = false;     // written as a character constant such as 'a'
  bool is_hex_int = false;  // written with a 0x prefix and no fraction or exponent
  std::int64_t int_value = 0;
  std::uint64_t uint_value = 0;
  double float_value = 0;
  std::complex<double> complex_value;
  std::string text;
};

/// A string constant: `quoted` as written (with its quotes or backquotes), `text` its value.
struct StringNode final : Node {
  static constexpr NodeType kType = NodeType::kString;
  StringNode(Pos p, std::string q, std::string t)
      : Node(kType, p), quoted(std::move(q)), text(std::move(t)) {}
  void WriteString(std::string& out) const override;
  NodePtr Clone() const override;

  std::string quoted;
  std::string text;
};

/// True when `list` holds nothing but white-space text (Unicode white space); comments leave
/// no node, so a body of white space and comments is empty too.
bool IsEmptyBody(const ListNode* list);

/// One named template: its body and what messages need to place its nodes.
struct Tree {
  std::string name;                         // the template's name
  std::string parse_name;                   // the name of the file's template, used in locations
  std::shared_ptr<const std::string> text;  // the whole source of that file
  std::unique_ptr<ListNode> root;

  /// "parse_name:line:column" of byte `pos` of the source.
  std::string LocationOf(Pos pos) const { return LocationText(parse_name, *text, pos); }
  /// A deep copy under another name (the source text is shared, not copied).
  Tree CloneAs(std::string new_name) const {
    Tree t;
    t.name = std::move(new_name);
    t.parse_name = parse_name;
    t.text = text;
    t.root = root ? root->CloneList() : nullptr;
    return t;
  }
};

}  // namespace vellum::pagetemplate
