#include "pagetemplate/exec/executor.hpp"

#include <charconv>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "pagetemplate/exec/builtins.hpp"
#include "pagetemplate/exec/escape_functions.hpp"
#include "pagetemplate/syntax/stack_room.hpp"
#include "pagetemplate/syntax/template_error.hpp"
#include "text/quote.hpp"

namespace vellum::pagetemplate {
namespace {

enum class Flow : unsigned char { kNormal, kBreak, kContinue, kError };

// Deep nesting of constructs, parentheses and calls continues on a fresh stack when less
// than this is left on the current one, so that the depth limit, not the stack, ends a
// runaway recursion. Calls leave more on the stack per level than the other stages.
constexpr std::size_t kExecStackReserve = 4u << 20;

struct Var {
  std::string_view name;  // into the parsed body, or the literal "$"
  Value value;
};

// The reading of a number constant: complex when imaginary; float when written with a
// point or an exponent (and not as a hexadecimal integer or a character); else int.
enum class NumberReading { kComplex, kFloat, kInt, kOverflow };

NumberReading ReadingOf(const NumberNode& n) {
  if (n.is_complex) return NumberReading::kComplex;
  if (n.is_float && !n.is_hex_int && !n.is_char &&
      n.text.find_first_of(".eEpP") != std::string::npos)
    return NumberReading::kFloat;
  if (n.is_int) return NumberReading::kInt;
  if (n.is_uint) return NumberReading::kOverflow;
  return n.is_float ? NumberReading::kFloat : NumberReading::kOverflow;
}

// The escaping step that an identifier added by the escaper names: by its number, or by
// its name when no number was set.
std::optional<EscaperId> EscaperOf(const IdentifierNode& id) {
  if (id.builtin) return std::nullopt;
  if (id.function >= 0 && id.function < kEscaperCount) return static_cast<EscaperId>(id.function);
  return EscaperByName(id.name);
}

// The escaping step of a command that calls one.
std::optional<EscaperId> EscaperOf(const CommandNode& cmd) {
  if (cmd.args.empty() || cmd.args[0]->type != NodeType::kIdentifier) return std::nullopt;
  return EscaperOf(cmd.args[0]->As<IdentifierNode>());
}

// An escaping step with no arguments of its own, as the contextual escaper adds them.
bool TakesOnlyThePipedValue(const CommandNode& cmd) {
  return cmd.args.size() == 1 && EscaperOf(cmd).has_value();
}

// The escaper of a command that TakesOnlyThePipedValue.
EscaperId StepOf(const CommandNode& cmd) { return EscaperOf(cmd).value_or(EscaperId::kHTMLEscape); }

// The built-in of a command that calls print, println, printf, html, js or urlquery.
std::optional<Builtin> StringBuiltinOf(const CommandNode& cmd) {
  if (cmd.args.empty() || cmd.args[0]->type != NodeType::kIdentifier) return std::nullopt;
  const auto& id = cmd.args[0]->As<IdentifierNode>();
  if (!id.builtin || !YieldsString(*id.builtin)) return std::nullopt;
  return id.builtin;
}

// The containers of one execution, kept per thread so that an execution allocates none
// of them anew.
struct Scratch {
  std::deque<Var> vars;
  std::vector<Value> args;
  std::string text;
  std::string other_text;
  bool busy = false;

  void Reset() {
    vars.clear();
    args.clear();
    if (text.capacity() > (64u << 10)) std::string().swap(text);
    if (other_text.capacity() > (64u << 10)) std::string().swap(other_text);
  }
};

class Executor {
 public:
  Executor(std::string& out, const BodyLookup& lookup, Scratch& scratch)
      : out_(out),
        lookup_(lookup),
        vars_(scratch.vars),
        args_(scratch.args),
        scratch_(scratch.text),
        scratch_other_(scratch.other_text) {}

  Error Run(const Tree& body, const Value& data) {
    tree_ = &body;
    if (!body.root) {
      std::string text = "template: " + body.name + ": ";
      text::AppendQuoted(text, body.name);
      text += " is an incomplete or empty template";
      return Error::Message(std::move(text));
    }
    out_start_ = out_.size();
    vars_.push_back({"$", data});
    WalkList(*body.root, data);
    return std::move(error_);
  }

 private:
  // ---- messages ----------------------------------------------------------------------

  void AppendLocation(std::string& text, Pos pos) const {
    // A tree built without its source text can name only its file.
    text += tree_->text ? tree_->LocationOf(pos) : tree_->parse_name;
  }

  // ---- size budget -------------------------------------------------------------------

  // Adds `made` bytes of new string values to the execution's total; true when the total
  // with the output so far exceeds the limit.
  bool Over(std::size_t made) {
    made_ += made;
    return made_ + (out_.size() - out_start_) > kMaxExecutionBytes;
  }

  static std::string SizeMessage() {
    return "exceeded maximum output and value size (" + std::to_string(kMaxExecutionBytes) +
           " bytes)";
  }

  bool Within(const CommandNode& cmd, std::size_t made = 0) {
    return !Over(made) || FailCommand(cmd, SizeMessage());
  }

  // Records the failure at element `at` (null when no element is current).
  bool Fail(const Node* at, std::string_view description) {
    std::string text = "template: ";
    if (at == nullptr) {
      text += tree_->name;
      text += ": ";
    } else {
      AppendLocation(text, at->pos);
      text += ": executing ";
      text::AppendQuoted(text, tree_->name);
      text += " at <";
      at->WriteString(text);
      text += ">: ";
    }
    text += description;
    error_ =
        TemplateFailure(TemplateError::Stage::kExecute, std::move(text), std::string(description),
                        at == nullptr ? SourcePlace{} : PlaceOf(at->pos));
    return false;
  }

  SourcePlace PlaceOf(Pos pos) const {
    if (!tree_->text) return {};
    return {tree_->parse_name, tree_->text, pos};
  }

  // A command is placed at its first word and printed whole.
  bool FailCommand(const CommandNode& cmd, std::string_view description) {
    std::string text = "template: ";
    const Pos pos = cmd.args.empty() ? cmd.pos : cmd.args[0]->pos;
    AppendLocation(text, pos);
    text += ": executing ";
    text::AppendQuoted(text, tree_->name);
    text += " at <";
    cmd.WriteString(text);
    text += ">: ";
    text += description;
    error_ = TemplateFailure(TemplateError::Stage::kExecute, std::move(text),
                             std::string(description), PlaceOf(pos));
    return false;
  }

  // ---- variables ---------------------------------------------------------------------

  Value* FindVar(std::string_view name) {
    // Walked with an iterator, which steps through the deque's blocks more cheaply than an
    // index; names of another length are passed over without a comparison of their bytes.
    const auto stop = vars_.begin() + static_cast<std::ptrdiff_t>(frame_base_);
    for (auto it = vars_.end(); it != stop;) {
      --it;
      if (it->name.size() == name.size() && it->name == name) return &it->value;
    }
    return nullptr;
  }

  void PopTo(std::size_t mark) {
    while (vars_.size() > mark) vars_.pop_back();
  }

  // ---- elements ----------------------------------------------------------------------

  Flow WalkList(const ListNode& list, const Value& dot) {
    if (stack_.Roomy(kExecStackReserve)) [[likely]] {
      return WalkListHere(list, dot);
    }
    Flow f = Flow::kError;
    if (!stack_.RunFresh([&] { f = WalkListHere(list, dot); })) {
      Fail(nullptr, "out of stack for template calls");
    }
    return f;
  }

  Flow WalkListHere(const ListNode& list, const Value& dot) {
    for (const NodePtr& n : list.nodes) {
      Flow f = Walk(*n, dot);
      if (f != Flow::kNormal) return f;
    }
    return Flow::kNormal;
  }

  Flow Walk(const Node& n, const Value& dot) {
    switch (n.type) {
      case NodeType::kText:
        out_ += n.As<TextNode>().text;
        return Flow::kNormal;
      case NodeType::kAction:
        return WalkAction(n.As<ActionNode>(), dot) ? Flow::kNormal : Flow::kError;
      case NodeType::kIf:
      case NodeType::kWith:
        return WalkIfOrWith(static_cast<const BranchNode&>(n), dot);
      case NodeType::kRange:
        return WalkRange(n.As<RangeNode>(), dot);
      case NodeType::kTemplate:
        return WalkTemplate(n.As<TemplateNode>(), dot) ? Flow::kNormal : Flow::kError;
      case NodeType::kList:
        return WalkList(n.As<ListNode>(), dot);
      case NodeType::kBreak:
        return Flow::kBreak;
      case NodeType::kContinue:
        return Flow::kContinue;
      default:
        Fail(&n, "unknown node");
        return Flow::kError;
    }
  }

  bool WalkAction(const ActionNode& a, const Value& dot) {
    const PipeNode& pipe = *a.pipe;
    if (!pipe.decl.empty() || pipe.cmds.empty()) {
      Value v;
      return EvalPipeline(pipe, dot, v);
    }
    // The escaping steps that end the pipeline and take only the value piped into them pass
    // their text on through two scratch buffers, the last one writing straight into the
    // output, so that no value is made for what a step hands to the next. A string built by
    // print, printf and the like just before them goes into a scratch buffer too.
    const std::size_t last = pipe.cmds.size() - 1;
    std::size_t steps = last + 1;  // the first of those steps
    while (steps >= 2 && TakesOnlyThePipedValue(*pipe.cmds[steps - 1])) --steps;
    if (steps > last) {
      Value v;
      for (std::size_t i = 0; i < last; ++i) {
        Value next;
        if (!EvalCommand(*pipe.cmds[i], dot, i > 0 ? &v : nullptr, next)) return false;
        v = std::move(next);
      }
      return PrintCommand(*pipe.cmds[last], dot, last > 0 ? &v : nullptr) && Within(*pipe.cmds[0]);
    }
    const std::optional<Builtin> feeder = StringBuiltinOf(*pipe.cmds[steps - 1]);
    if (steps == 1 && !feeder) {
      // A variable or dot printed through its escaping steps is read where it is.
      if (const Value* source = PlainOperand(*pipe.cmds[0], dot)) {
        return RunSteps(pipe, 1, *source, &scratch_);
      }
    }
    const std::size_t head = feeder ? steps - 1 : steps;
    Value v;
    for (std::size_t i = 0; i < head; ++i) {
      Value next;
      if (!EvalCommand(*pipe.cmds[i], dot, i > 0 ? &v : nullptr, next)) return false;
      v = std::move(next);
    }
    if (feeder) {
      scratch_.clear();
      if (!AppendStringCall(*pipe.cmds[head], *feeder, dot, head > 0 ? &v : nullptr, scratch_))
        return false;
      v = Value::BorrowedString(scratch_);
    }
    return RunSteps(pipe, steps, v, feeder ? &scratch_other_ : &scratch_);
  }

  // The value of a command that is dot or a variable alone, without a copy; null for any
  // other command (and for a variable that is not there, which EvalCommand reports).
  const Value* PlainOperand(const CommandNode& cmd, const Value& dot) {
    if (cmd.args.size() != 1) return nullptr;
    const Node& n = *cmd.args[0];
    if (n.type == NodeType::kDot) return &dot;
    if (n.type != NodeType::kVariable) return nullptr;
    const auto& var = n.As<VariableNode>();
    return var.ident.size() == 1 ? FindVar(var.ident[0]) : nullptr;
  }

  // Runs the escaping steps cmds[first..] of an output action over `v`: each one into a
  // scratch buffer, `to` first (the one that does not hold `v`), the last one into the output.
  bool RunSteps(const PipeNode& pipe, std::size_t first, const Value& v, std::string* to) {
    const std::size_t last = pipe.cmds.size() - 1;
    const Value* from = &v;
    Value passed;  // what a step hands to the next: a view of its scratch buffer
    for (std::size_t i = first; i < last; ++i) {
      to->clear();
      AppendEscaper(StepOf(*pipe.cmds[i]), std::span<const Value>(from, 1), *to);
      if (!Within(*pipe.cmds[i], to->size())) return false;
      passed = Value::BorrowedString(*to);
      from = &passed;
      to = to == &scratch_ ? &scratch_other_ : &scratch_;
    }
    AppendEscaper(StepOf(*pipe.cmds[last]), std::span<const Value>(from, 1), out_);
    return Within(*pipe.cmds[0]);
  }

  Flow WalkIfOrWith(const BranchNode& b, const Value& dot) {
    std::size_t mark = vars_.size();
    Value v;
    if (!EvalPipeline(*b.pipe, dot, v)) return Flow::kError;
    Flow f = Flow::kNormal;
    if (Truth(v)) {
      f = WalkList(*b.list, b.type == NodeType::kWith ? v : dot);
    } else if (b.else_list) {
      f = WalkList(*b.else_list, dot);
    }
    PopTo(mark);
    return f;
  }

  Flow WalkRange(const RangeNode& r, const Value& dot) {
    std::size_t mark = vars_.size();
    Value v;
    if (!EvalPipeline(*r.pipe, dot, v)) return Flow::kError;
    Flow f = Flow::kNormal;
    if (!v.IsNil()) {
      std::string text = "range can't iterate over ";
      AppendText(text, v);
      Fail(r.pipe.get(), text);
      return Flow::kError;
    }
    // The absent value has no elements: only the else branch can run.
    if (r.else_list) f = WalkList(*r.else_list, dot);
    PopTo(mark);
    return f;  // a break or continue in the else branch belongs to an enclosing range
  }

  bool WalkTemplate(const TemplateNode& t, const Value& dot) {
    const Tree* callee = t.target ? t.target->get() : lookup_ ? lookup_(t.name) : nullptr;
    if (callee == nullptr || !callee->root) {
      std::string text = "no such template ";
      text::AppendQuoted(text, t.name);
      return Fail(&t, text);
    }
    if (Over(0)) return Fail(&t, SizeMessage());
    if (depth_ >= kMaxTemplateDepth) {
      std::string text = "exceeded maximum template depth (";
      char buf[16];
      auto res = std::to_chars(buf, buf + sizeof buf, kMaxTemplateDepth);
      text.append(buf, res.ptr);
      text += ')';
      return Fail(&t, text);
    }
    // The callee's dot lives in its first variable: a deque keeps it in place while the
    // callee pushes more.
    // The slot stays nameless while the caller's pipeline is evaluated, so that a $ there
    // still means the caller's.
    std::size_t mark = vars_.size();
    Var& slot = vars_.emplace_back();
    if (t.pipe && !EvalPipeline(*t.pipe, dot, slot.value)) return false;
    PopTo(mark + 1);  // variables declared in the call's pipeline are the caller's
    slot.name = "$";
    const Tree* caller = tree_;
    std::size_t caller_base = frame_base_;
    tree_ = callee;
    frame_base_ = mark;
    ++depth_;
    Flow f = WalkList(*callee->root, slot.value);
    --depth_;
    tree_ = caller;
    frame_base_ = caller_base;
    PopTo(mark);
    return f != Flow::kError;
  }

  // ---- pipelines and commands --------------------------------------------------------

  // A parenthesised pipeline: where arguments nest.
  bool EvalNestedPipeline(const PipeNode& pipe, const Value& dot, Value& result) {
    if (stack_.Roomy(kExecStackReserve)) [[likely]] {
      return EvalPipeline(pipe, dot, result);
    }
    bool ok = false;
    if (!stack_.RunFresh([&] { ok = EvalPipeline(pipe, dot, result); })) {
      return Fail(&pipe, "out of stack for template calls");
    }
    return ok;
  }

  bool EvalPipeline(const PipeNode& pipe, const Value& dot, Value& result) {
    // The common pipelines of a call or a declaration are dot, a variable or a string alone.
    const CommandNode* alone = pipe.cmds.size() == 1 ? pipe.cmds[0].get() : nullptr;
    const Value* plain = alone != nullptr ? PlainOperand(*alone, dot) : nullptr;
    Value v;
    if (plain != nullptr) {
      v = *plain;
    } else if (alone != nullptr && alone->args.size() == 1 &&
               alone->args[0]->type == NodeType::kString) {
      v = Value::BorrowedString(alone->args[0]->As<StringNode>().text);
    } else {
      bool have = false;
      for (const auto& cmd : pipe.cmds) {
        Value next;
        if (!EvalCommand(*cmd, dot, have ? &v : nullptr, next)) return false;
        v = std::move(next);
        have = true;
      }
    }
    for (const auto& var : pipe.decl) {
      std::string_view name = var->ident[0];
      if (pipe.is_assign) {
        Value* slot = FindVar(name);
        if (slot == nullptr) return Fail(var.get(), "undefined variable: " + std::string(name));
        *slot = v;
      } else {
        vars_.push_back({name, v});
      }
    }
    result = std::move(v);
    return true;
  }

  bool NotAFunction(const CommandNode& cmd, const Value* final) {
    if (cmd.args.size() > 1 || final != nullptr) {
      std::string text = "can't give argument to non-function ";
      cmd.args[0]->WriteString(text);
      return Fail(cmd.args[0].get(), text);
    }
    return true;
  }

  // Writes the value of the last command of an output action.
  bool PrintCommand(const CommandNode& cmd, const Value& dot, const Value* final) {
    if (std::optional<EscaperId> escaper = EscaperOf(cmd)) {
      std::size_t base = args_.size();
      if (!PushArgs(cmd, dot, final)) return false;
      AppendEscaper(*escaper, std::span<const Value>(args_.data() + base, args_.size() - base),
                    out_);
      args_.resize(base);
      return true;
    }
    if (cmd.args[0]->type == NodeType::kString && cmd.args.size() == 1 && final == nullptr) {
      out_ += cmd.args[0]->As<StringNode>().text;
      return true;
    }
    if (std::optional<Builtin> f = StringBuiltinOf(cmd)) {
      return AppendStringCall(cmd, *f, dot, final, out_);
    }
    Value v;
    if (!EvalCommand(cmd, dot, final, v)) return false;
    AppendText(out_, v);
    return true;
  }

  bool EvalCommand(const CommandNode& cmd, const Value& dot, const Value* final, Value& result) {
    const Node& first = *cmd.args[0];
    switch (first.type) {
      case NodeType::kIdentifier:
        return EvalFunction(cmd, first.As<IdentifierNode>(), dot, final, result);
      case NodeType::kField:
        return EvalFields(first, dot, first.As<FieldNode>().ident, 0, result);
      case NodeType::kChain: {
        const auto& chain = first.As<ChainNode>();
        Value base;
        if (!EvalArg(*chain.node, dot, base)) return false;
        return EvalFields(first, base, chain.field, 0, result);
      }
      case NodeType::kVariable: {
        const auto& var = first.As<VariableNode>();
        if (var.ident.size() == 1 && !NotAFunction(cmd, final)) return false;
        return EvalVariable(var, result);
      }
      case NodeType::kPipe:
        if (!NotAFunction(cmd, final)) return false;
        return EvalNestedPipeline(first.As<PipeNode>(), dot, result);
      case NodeType::kNil:
        if (!NotAFunction(cmd, final)) return false;
        return Fail(&first, "nil is not a command");
      default:
        if (!NotAFunction(cmd, final)) return false;
        return EvalArg(first, dot, result);
    }
  }

  bool EvalVariable(const VariableNode& var, Value& result) {
    const Value* v = FindVar(var.ident[0]);
    if (v == nullptr) return Fail(&var, "undefined variable: " + var.ident[0]);
    if (var.ident.size() == 1) {
      result = *v;
      return true;
    }
    return EvalFields(var, *v, var.ident, 1, result);
  }

  // Field names from `ident[from]` on, applied to `receiver`. No value of vellum has
  // fields or methods; a chain on the absent value yields the absent value.
  bool EvalFields(const Node& at, const Value& receiver, const std::vector<std::string>& ident,
                  std::size_t from, Value& result) {
    if (from >= ident.size() || receiver.IsNil()) {
      result = receiver;
      return true;
    }
    std::string text = "can't evaluate field ";
    text += ident[from];
    text += " in type ";
    text += TypeName(receiver);
    return Fail(&at, text);
  }

  // The value of one argument of a command.
  bool EvalArg(const Node& n, const Value& dot, Value& result) {
    switch (n.type) {
      case NodeType::kDot:
        result = dot;
        return true;
      case NodeType::kNil:
        result = Value();
        return true;
      case NodeType::kBool:
        result = Value::Bool(n.As<BoolNode>().value);
        return true;
      case NodeType::kString:
        result = Value::BorrowedString(n.As<StringNode>().text);
        return true;
      case NodeType::kNumber:
        return EvalNumber(n.As<NumberNode>(), result);
      case NodeType::kField:
        return EvalFields(n, dot, n.As<FieldNode>().ident, 0, result);
      case NodeType::kVariable:
        return EvalVariable(n.As<VariableNode>(), result);
      case NodeType::kPipe:
        return EvalNestedPipeline(n.As<PipeNode>(), dot, result);
      case NodeType::kChain: {
        const auto& chain = n.As<ChainNode>();
        Value base;
        if (!EvalArg(*chain.node, dot, base)) return false;
        return EvalFields(n, base, chain.field, 0, result);
      }
      case NodeType::kIdentifier: {
        // A function named as an argument is called without arguments.
        return EvalFunctionNoArgs(n.As<IdentifierNode>(), dot, result);
      }
      default:
        return Fail(&n, "can't handle argument");
    }
  }

  bool EvalNumber(const NumberNode& n, Value& result) {
    switch (ReadingOf(n)) {
      case NumberReading::kComplex:
        result = Value::Complex(n.complex_value);
        return true;
      case NumberReading::kFloat:
        result = Value::Float(n.float_value);
        return true;
      case NumberReading::kInt:
        result = Value::Int(n.int_value);
        return true;
      case NumberReading::kOverflow:
        return Fail(&n, n.text + " overflows int");
    }
    return false;
  }

  // Evaluates the arguments of `cmd` (after its first word), then `final`, onto args_.
  bool PushArgs(const CommandNode& cmd, const Value& dot, const Value* final) {
    for (std::size_t i = 1; i < cmd.args.size(); ++i) {
      const Node& n = *cmd.args[i];
      // Dot, a variable and a string constant go onto the list as they are; anything else is
      // evaluated first, since its evaluation may push arguments of its own.
      if (n.type == NodeType::kDot) {
        args_.push_back(dot);
        continue;
      }
      if (n.type == NodeType::kString) {
        args_.push_back(Value::BorrowedString(n.As<StringNode>().text));
        continue;
      }
      if (n.type == NodeType::kVariable && n.As<VariableNode>().ident.size() == 1) {
        if (const Value* v = FindVar(n.As<VariableNode>().ident[0])) {
          args_.push_back(*v);
          continue;
        }
      }
      Value v;
      if (!EvalArg(n, dot, v)) return false;
      args_.push_back(std::move(v));
    }
    if (final != nullptr) args_.push_back(*final);
    return true;
  }

  bool EvalFunctionNoArgs(const IdentifierNode& id, const Value& dot, Value& result) {
    // Rebuilt as a command of its own so that messages print and place it as one.
    CommandNode cmd(id.pos);
    cmd.args.push_back(id.Clone());
    return EvalFunction(cmd, cmd.args[0]->As<IdentifierNode>(), dot, nullptr, result);
  }

  bool EvalFunction(const CommandNode& cmd, const IdentifierNode& id, const Value& dot,
                    const Value* final, Value& result) {
    std::size_t argc = cmd.args.size() - 1 + (final != nullptr ? 1 : 0);
    if (!id.builtin) {
      std::optional<EscaperId> escaper = EscaperOf(id);
      if (!escaper) {
        std::string text;
        text::AppendQuoted(text, id.name);
        return FailCommand(cmd, text + " is not a defined function");
      }
      std::size_t base = args_.size();
      if (!PushArgs(cmd, dot, final)) return false;
      result =
          CallEscaper(*escaper, std::span<const Value>(args_.data() + base, args_.size() - base));
      args_.resize(base);
      return Within(cmd, result.IsString() ? result.AsString().size() : 0);
    }
    Builtin f = *id.builtin;
    if (f == Builtin::kAnd || f == Builtin::kOr) {
      if (std::string m = ArityMessage(f, argc); !m.empty()) return FailCommand(cmd, m);
      return EvalAndOr(cmd, f, dot, final, result);
    }
    std::size_t base = 0;
    if (!PrepareBuiltinArgs(cmd, f, dot, final, base)) return false;
    std::string message;
    CallStatus st = CallBuiltin(f, std::span<const Value>(args_.data() + base, args_.size() - base),
                                result, message);
    args_.resize(base);
    if (!Report(cmd, f, st, message)) return false;
    return Within(cmd, YieldsString(f) ? result.AsString().size() : 0);
  }

  // Appends the text of a call of print, println, printf, html, js or urlquery to `out`.
  bool AppendStringCall(const CommandNode& cmd, Builtin f, const Value& dot, const Value* final,
                        std::string& out) {
    std::size_t base = 0;
    if (!PrepareBuiltinArgs(cmd, f, dot, final, base)) return false;
    std::string message;
    std::size_t before = out.size();
    CallStatus st = AppendBuiltinText(
        f, std::span<const Value>(args_.data() + base, args_.size() - base), out, message);
    args_.resize(base);
    if (!Report(cmd, f, st, message)) return false;
    return Within(cmd, &out == &out_ ? 0 : out.size() - before);
  }

  // Checks the argument count and evaluates the arguments onto args_ from `base` on.
  bool PrepareBuiltinArgs(const CommandNode& cmd, Builtin f, const Value& dot, const Value* final,
                          std::size_t& base) {
    std::size_t argc = cmd.args.size() - 1 + (final != nullptr ? 1 : 0);
    if (std::string m = ArityMessage(f, argc); !m.empty()) return FailCommand(cmd, m);
    if (f == Builtin::kPrintf && cmd.args.size() > 1 && !CheckFormatArg(cmd)) return false;
    base = args_.size();
    if (!PushArgs(cmd, dot, final)) {
      args_.resize(base);
      return false;
    }
    return true;
  }

  bool Report(const CommandNode& cmd, Builtin f, CallStatus st, const std::string& message) {
    switch (st) {
      case CallStatus::kOk:
        return true;
      case CallStatus::kArgError:
        return FailCommand(cmd, message);
      case CallStatus::kCallError:
        return FailCommand(cmd, "error calling " + std::string(BuiltinName(f)) + ": " + message);
    }
    return false;
  }

  // printf's format parameter is a string: a constant of another kind is refused as written.
  bool CheckFormatArg(const CommandNode& cmd) {
    const Node& n = *cmd.args[1];
    switch (n.type) {
      case NodeType::kBool:
      case NodeType::kNumber:
        return FailCommand(cmd, "expected string; found " + n.String());
      case NodeType::kNil:
        return FailCommand(cmd, "cannot assign nil to string");
      default:
        return true;
    }
  }

  // and/or evaluate their arguments one at a time and stop at the deciding one.
  bool EvalAndOr(const CommandNode& cmd, Builtin f, const Value& dot, const Value* final,
                 Value& result) {
    bool stop_when = f == Builtin::kOr;
    for (std::size_t i = 1; i < cmd.args.size(); ++i) {
      if (!EvalArg(*cmd.args[i], dot, result)) return false;
      bool last = i + 1 == cmd.args.size() && final == nullptr;
      if (last || Truth(result) == stop_when) return true;
    }
    result = *final;
    return true;
  }

  std::string& out_;
  const BodyLookup& lookup_;
  const Tree* tree_ = nullptr;
  std::deque<Var>& vars_;
  std::vector<Value>& args_;
  std::string& scratch_;
  std::string& scratch_other_;
  std::size_t frame_base_ = 0;
  int depth_ = 0;
  StackRoom stack_;  // deep nesting and calls move to a fresh stack when this one runs short
  std::size_t out_start_ = 0;  // out_ held this much before the execution
  std::size_t made_ = 0;       // bytes of string values made by functions
  Error error_;
};

}  // namespace

Error Execute(std::string& out, const Tree& body, const Value& data, const BodyLookup& lookup) {
  thread_local Scratch per_thread;
  if (per_thread.busy) {  // an execution started from inside another one on this thread
    Scratch own;
    return Executor(out, lookup, own).Run(body, data);
  }
  per_thread.busy = true;
  Error e = Executor(out, lookup, per_thread).Run(body, data);
  per_thread.Reset();
  per_thread.busy = false;
  return e;
}

}  // namespace vellum::pagetemplate
