/*
 * Prints, deep-copies and destroys the nodes of a parsed template. Printing appends to one shared
 * string as it descends, and text comes from the parsed form, so delimiters and spacing are
 * normalised while constants keep their spelling. Copying rebuilds each node from its constructor
 * and then fills in what the constructor does not take. Lists and pipelines guard their recursion
 * with Nested, so deep trees do not depend on a single stack.
 */
#include "pagetemplate/syntax/node.hpp"

#include "pagetemplate/syntax/stack_room.hpp"
#include "text/quote.hpp"
#include "text/utf8.hpp"

namespace vellum::pagetemplate {
namespace {

// A pipeline used as an argument needs its parentheses back, or its "|" would join the commands of
// the enclosing pipeline.
void WriteArg(std::string& out, const Node& arg) {
  if (arg.type == NodeType::kPipe) {
    out += '(';
    arg.WriteString(out);
    out += ')';
  } else {
    arg.WriteString(out);
  }
}

// Lists and pipelines are where trees nest (a construct's branches, a parenthesised
// argument): walking them, `f` runs on a fresh stack when this one runs short, or here when
// no fresh stack can be had.
template <class F>
void Nested(F&& f) {
  // A false result has to mean that `f` has not run, or a copy would append its children twice.
  // `f` is passed without forwarding because it may be called again here.
  if (!WithStackRoom(f)) f();
}

}  // namespace

ListNode::~ListNode() {
  // Clearing here destroys the children inside Nested. Left to the implicit member destruction,
  // they would go after this body, on the current stack.
  Nested([this] { nodes.clear(); });
}

void ListNode::WriteString(std::string& out) const {
  Nested([&] {
    for (const auto& n : nodes) n->WriteString(out);
  });
}

NodePtr ListNode::Clone() const { return CloneList(); }

// Does the work for Clone() but keeps the static type, which Tree::CloneAs needs for its root.
std::unique_ptr<ListNode> ListNode::CloneList() const {
  auto copy = std::make_unique<ListNode>(pos);
  copy->nodes.reserve(nodes.size());
  Nested([&] {
    for (const auto& n : nodes) copy->nodes.push_back(n->Clone());
  });
  return copy;
}

void TextNode::WriteString(std::string& out) const { out += text; }

NodePtr TextNode::Clone() const { return std::make_unique<TextNode>(pos, text); }

PipeNode::~PipeNode() {
  // `decl` needs no such care: variables hold only strings and cannot nest.
  Nested([this] { cmds.clear(); });
}

void PipeNode::WriteString(std::string& out) const {
  if (!decl.empty()) {
    for (std::size_t i = 0; i < decl.size(); ++i) {
      if (i > 0) out += ", ";
      decl[i]->WriteString(out);
    }
    // Written only after a declaration list, since is_assign means nothing without one.
    out += is_assign ? " = " : " := ";
  }
  Nested([&] {
    for (std::size_t i = 0; i < cmds.size(); ++i) {
      if (i > 0) out += " | ";
      cmds[i]->WriteString(out);
    }
  });
}

NodePtr PipeNode::Clone() const {
  auto copy = std::make_unique<PipeNode>(pos);
  copy->is_assign = is_assign;
  // Variables are leaves, so they are copied outside Nested; the commands may hold further
  // pipelines.
  for (const auto& v : decl) copy->decl.push_back(CloneNode(v));
  Nested([&] {
    for (const auto& c : cmds) copy->cmds.push_back(CloneNode(c));
  });
  return copy;
}

void CommandNode::WriteString(std::string& out) const {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) out += ' ';
    WriteArg(out, *args[i]);
  }
}

NodePtr CommandNode::Clone() const {
  auto copy = std::make_unique<CommandNode>(pos);
  copy->args.reserve(args.size());
  for (const auto& a : args) copy->args.push_back(a->Clone());
  return copy;
}

void ActionNode::WriteString(std::string& out) const {
  // The delimiters are fixed text, so trim markers from the source do not reappear.
  out += "{{";
  pipe->WriteString(out);
  out += "}}";
}

NodePtr ActionNode::Clone() const { return std::make_unique<ActionNode>(pos, CloneNode(pipe)); }

void BranchNode::WriteString(std::string& out) const {
  out += "{{";
  out += Keyword();
  out += ' ';
  pipe->WriteString(out);
  out += "}}";
  list->WriteString(out);
  // `pipe` and `list` must be set, while `else_list` may be null. An "else if" prints in its
  // nested form, {{else}}{{if ...}}...{{end}}{{end}}, with one end for each construct.
  if (else_list) {
    out += "{{else}}";
    else_list->WriteString(out);
  }
  out += "{{end}}";
}

// The derived class creates the copy, as this class is abstract; the children are then filled in
// here for if, range and with alike.
void BranchNode::CopyInto(BranchNode& to) const {
  to.pipe = CloneNode(pipe);
  to.list = CloneNode(list);
  to.else_list = CloneNode(else_list);
}

NodePtr IfNode::Clone() const {
  auto copy = std::make_unique<IfNode>(pos);
  CopyInto(*copy);
  return copy;
}

NodePtr RangeNode::Clone() const {
  auto copy = std::make_unique<RangeNode>(pos);
  CopyInto(*copy);
  return copy;
}

NodePtr WithNode::Clone() const {
  auto copy = std::make_unique<WithNode>(pos);
  CopyInto(*copy);
  return copy;
}

void TemplateNode::WriteString(std::string& out) const {
  out += "{{template ";
  text::AppendQuoted(out, name);
  if (pipe) {
    out += ' ';
    pipe->WriteString(out);
  }
  out += "}}";
}

NodePtr TemplateNode::Clone() const {
  auto copy = std::make_unique<TemplateNode>(pos, name);
  // A null pipeline stays null. `target` is not carried over, so the copy is not tied to the slot
  // of the original.
  copy->pipe = CloneNode(pipe);
  return copy;
}

void BreakNode::WriteString(std::string& out) const { out += "{{break}}"; }
NodePtr BreakNode::Clone() const { return std::make_unique<BreakNode>(pos); }

void ContinueNode::WriteString(std::string& out) const { out += "{{continue}}"; }
NodePtr ContinueNode::Clone() const { return std::make_unique<ContinueNode>(pos); }

void IdentifierNode::WriteString(std::string& out) const { out += name; }

NodePtr IdentifierNode::Clone() const {
  auto copy = std::make_unique<IdentifierNode>(pos, name);
  // The constructor takes only the name; without these two lines a copy would lose what the name
  // is bound to.
  copy->builtin = builtin;
  copy->function = function;
  return copy;
}

void FieldNode::WriteString(std::string& out) const {
  for (const auto& id : ident) {
    out += '.';
    out += id;
  }
}

NodePtr FieldNode::Clone() const { return std::make_unique<FieldNode>(pos, ident); }

// The first element already carries its "$", so dots go only between elements: {"$x", "A"} prints
// $x.A, whereas a FieldNode puts a dot before each name.
void VariableNode::WriteString(std::string& out) const {
  for (std::size_t i = 0; i < ident.size(); ++i) {
    if (i > 0) out += '.';
    out += ident[i];
  }
}

NodePtr VariableNode::Clone() const { return std::make_unique<VariableNode>(pos, ident); }

void ChainNode::WriteString(std::string& out) const {
  WriteArg(out, *node);
  for (const auto& f : field) {
    out += '.';
    out += f;
  }
}

NodePtr ChainNode::Clone() const {
  // Unlike CloneNode, this call does not accept null, so a chain must have its base term.
  auto copy = std::make_unique<ChainNode>(pos, node->Clone());
  copy->field = field;
  return copy;
}

void DotNode::WriteString(std::string& out) const { out += '.'; }
NodePtr DotNode::Clone() const { return std::make_unique<DotNode>(pos); }

void NilNode::WriteString(std::string& out) const { out += "nil"; }
NodePtr NilNode::Clone() const { return std::make_unique<NilNode>(pos); }

void BoolNode::WriteString(std::string& out) const { out += value ? "true" : "false"; }
NodePtr BoolNode::Clone() const { return std::make_unique<BoolNode>(pos, value); }

void NumberNode::WriteString(std::string& out) const { out += text; }

NodePtr NumberNode::Clone() const {
  auto copy = std::make_unique<NumberNode>(pos, text);
  // The readings are copied rather than parsed again from `text`; a new reading field has to be
  // added here too.
  copy->is_int = is_int;
  copy->is_uint = is_uint;
  copy->is_float = is_float;
  copy->is_complex = is_complex;
  copy->is_char = is_char;
  copy->is_hex_int = is_hex_int;
  copy->int_value = int_value;
  copy->uint_value = uint_value;
  copy->float_value = float_value;
  copy->complex_value = complex_value;
  return copy;
}

// Prints the constant as written, so escapes and the choice of quotes survive.
void StringNode::WriteString(std::string& out) const { out += quoted; }
NodePtr StringNode::Clone() const { return std::make_unique<StringNode>(pos, quoted, text); }

bool IsEmptyBody(const ListNode* list) {
  if (list == nullptr) return true;
  for (const auto& n : list->nodes) {
    // Any other kind of node counts as content, even an action that prints nothing.
    if (n->type != NodeType::kText) return false;
    std::string_view s = n->As<TextNode>().text;
    while (!s.empty()) {
      // Steps by whole characters, since Unicode white space may take several bytes.
      text::DecodedRune d = text::DecodeRune(s);
      if (!text::IsSpace(d.rune)) return false;
      s.remove_prefix(d.width);
    }
  }
  return true;
}

}  // namespace vellum::pagetemplate
