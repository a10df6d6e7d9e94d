/*
 * Turns template source into one syntax tree per named body by recursive descent, stopping at the
 * first error. Control runs from the top-level loop through element lists, actions, pipelines,
 * commands and operands down to single terms, and a construct's body goes back to the list level.
 * The lexer, the finished trees, the stack of open constructs and the nesting depth are shared by
 * the whole run, while look-ahead and variables belong to the tree being parsed. Failure is a flag
 * rather than an exception, so a caller tests it after a parsing step and before using that step's
 * result, which may be null or partial.
 */
#include "pagetemplate/syntax/parser.hpp"

#include <array>
#include <unordered_map>
#include <vector>

#include "pagetemplate/syntax/lexer.hpp"
#include "pagetemplate/syntax/literals.hpp"
#include "pagetemplate/syntax/stack_room.hpp"
#include "pagetemplate/syntax/template_error.hpp"
#include "text/quote.hpp"

namespace vellum::pagetemplate {
namespace {

// What an element of a body turned out to be: an element, or the end or else that closes
// the list being parsed.
struct Element {
  enum Kind { kNode, kEnd, kElse } kind = kNode;
  NodePtr node;
  Pos pos = 0;
  std::string String() const { return kind == kEnd ? "{{end}}" : "{{else}}"; }
};

// A parsed body together with what closed it. The caller decides whether an else is acceptable
// there, since the list parser accepts both closers. After a failure the list may be partial and
// the end element is left at its default.
struct ListEnd {
  std::unique_ptr<ListNode> list;
  Element end;
};

// The state of one tree being parsed. A define or block parses its body with a state of
// its own (own look-ahead, own variables), sharing the lexer.
struct TreeState {
  // "$" is declared in every new tree and lies below any mark taken later, so popping a scope
  // leaves it in place.
  TreeState() { PushVar("$"); }

  void PushVar(std::string_view name) {
    vars.push_back(name);
    ++var_count[name];
  }
  // Drops the variables declared since `mark`, a size of `vars` taken earlier. A name is forgotten
  // only when its last declaration goes: with "$x" declared outside and again inside a construct
  // the count is 2, and popping the inner one leaves 1, so the outer "$x" stays visible.
  void PopVars(std::size_t mark) {
    while (vars.size() > mark) {
      auto it = var_count.find(vars.back());
      if (--it->second == 0) var_count.erase(it);
      vars.pop_back();
    }
  }
  bool HasVar(std::string_view name) const { return var_count.contains(name); }

  // The look-ahead is a stack: with peek_count n, the next token handed out is token[n-1], and
  // token[0] goes last.
  std::array<Item, 3> token{};  // look-ahead; token[0] is the last one read from the lexer
  int peek_count = 0;
  // Declarations in order, with repeats, so that a scope can be undone by size. `var_count` holds
  // the same names for lookup without a scan. Both keep views, so the characters behind a name
  // must outlive the state.
  std::vector<std::string_view> vars;
  std::unordered_map<std::string_view, int> var_count;
  // Ranges whose body encloses the current position within this tree. A define or block starts
  // again at 0, so a break in a block's body cannot refer to a range around the block.
  int range_depth = 0;
  std::size_t action_line = 0;  // line of the action being parsed, 0 between actions
  Pos action_pos = 0;           // and the offset of its "{{"
};

// A construct whose end has not been read yet, for the message of a file that ends first.
struct OpenConstruct {
  std::string_view word;  // "{{if}}", "{{define}}", ...
  Pos pos;                // of the "{{" of its action
};

std::string_view OpenWord(std::string_view context) {
  if (context == "if") return "{{if}}";
  if (context == "range") return "{{range}}";
  return "{{with}}";
}

class Parser {
 public:
  // The lexer reads the string owned by `text_`, so `text_` has to stay declared before `lex_`:
  // members are initialized in declaration order.
  Parser(std::string_view name, std::shared_ptr<const std::string> text, int max_depth)
      : name_(name), text_(std::move(text)), lex_(*text_), max_depth_(max_depth) {}

  ParseResult Run() {
    TreeState top;
    // `t_` points at a local of this function, so the parsing methods may run only while Run is
    // active.
    t_ = &top;
    ParseTop();
    ParseResult r;
    if (failed_) {
      r.error = std::move(error_);
    } else {
      r.trees = std::move(trees_);
    }
    return r;
  }

 private:
  // Look-ahead of up to three tokens, as needed to tell "$x := ..." from "$x arg".
  Item Next() {
    // Pending tokens come out before the lexer is asked again. After Backup2 the count is 2, so
    // the calls return token[1], then token[0], and only the third reads on.
    if (t_->peek_count > 0) {
      --t_->peek_count;
    } else {
      t_->token[0] = lex_.Next();
    }
    return t_->token[t_->peek_count];
  }
  void Backup() { ++t_->peek_count; }
  // Puts back `t1` and the token read after it, which still sits in token[0]. The count is set
  // rather than raised, so whatever was pending before must already be covered by these two.
  void Backup2(const Item& t1) {
    t_->token[1] = t1;
    t_->peek_count = 2;
  }
  // Puts back three tokens, to be read again as `t2`, `t1`, token[0]. The arguments are therefore
  // given in source order.
  void Backup3(const Item& t2, const Item& t1) {
    t_->token[1] = t1;
    t_->token[2] = t2;
    t_->peek_count = 3;
  }
  Item Peek() {
    if (t_->peek_count > 0) return t_->token[t_->peek_count - 1];
    t_->peek_count = 1;
    t_->token[0] = lex_.Next();
    return t_->token[0];
  }
  Item NextNonSpace() {
    Item token;
    do {
      token = Next();
    } while (token.type == ItemType::kSpace);
    return token;
  }
  // Blanks skipped here are gone for good; only the token after them is put back. A caller that
  // needs to know about the blank has to look with Peek first.
  Item PeekNonSpace() {
    Item token = NextNonSpace();
    Backup();
    return token;
  }

  // The place and line are those of the last token read from the lexer, which may be a look-ahead
  // token beyond the one being handled.
  void Errorf(const std::string& description, std::string_view opened_word = {}, Pos opened = 0) {
    Fail(t_->token[0].pos, description, opened_word, opened);
  }

  // Errorf, with the failure placed at `at` rather than at the last token read, when `at`
  // lies on the line the message names.
  void ErrorfAt(Pos at, const std::string& description) {
    const bool same_line = Locate(*text_, at).line == t_->token[0].line;
    Fail(same_line ? at : t_->token[0].pos, description, {}, 0);
  }

  // The message names the line of the last token read, whatever `at` is.
  void Fail(Pos at, const std::string& description, std::string_view opened_word, Pos opened) {
    // Only the first failure is kept. Callers still unwinding may report again, and that must not
    // replace the original cause.
    if (failed_) return;
    failed_ = true;
    SourcePlace opened_place;
    if (!opened_word.empty()) opened_place = Place(opened);
    error_ = TemplateFailure(
        TemplateError::Stage::kParse,
        "template: " + name_ + ":" + std::to_string(t_->token[0].line) + ": " + description,
        description, Place(at), std::string(opened_word), std::move(opened_place));
  }

  SourcePlace Place(Pos pos) const { return {name_, text_, pos}; }

  // The first words of the action at `pos`, as a message shows which action is meant: up to
  // the end of its line, cut after 16 bytes (at a character's start).
  std::string ActionStart(Pos pos) const {
    // Clamping the offset keeps substr from throwing when the position lies past the end of the
    // text.
    std::string_view rest = std::string_view(*text_).substr(std::min(pos, text_->size()));
    rest = rest.substr(0, rest.find('\n'));
    if (rest.size() <= 16) return std::string(rest);
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a three-byte character fills bytes
    // 15 to 17, byte 16 is a continuation, so the cut moves back to 15 and the character is left
    // out whole.
    std::size_t cut = 16;
    while (cut > 0 && (static_cast<unsigned char>(rest[cut]) & 0xC0) == 0x80) --cut;
    return std::string(rest.substr(0, cut)) + "...";
  }

  // Reports a token that does not fit. For an error token the lexer's own message is used; for
  // others the token and the `context` are named.
  void Unexpected(const Item& item, std::string_view context) {
    if (item.type == ItemType::kError) {
      std::string extra;
      if (t_->action_line != 0 && t_->action_line != item.line) {
        extra = " in action started at " + name_ + ":" + std::to_string(t_->action_line);
        // Avoids saying "action" twice: "unclosed action" followed by " in action started at f:3"
        // becomes "unclosed action started at f:3".
        if (item.val.ends_with(" action")) extra.erase(0, std::string_view(" in action").size());
      }
      // A lexical error inside an action says where that began; a comment is no action.
      if (t_->action_line != 0 || item.val == "unclosed action") {
        // A define clause is parsed in a state whose action_line is still 0, so the message text
        // is what identifies an unclosed action there; its action_pos was copied from the outer
        // state.
        Errorf(std::string(item.val) + extra, ActionStart(t_->action_pos), t_->action_pos);
      } else {
        Errorf(std::string(item.val) + extra);
      }
      return;
    }
    Errorf("unexpected " + item.String() + " in " + std::string(context));
  }

  // Returns the token even when its type is wrong, so the result means something only while
  // `failed_` is unset.
  Item Expect(ItemType type, std::string_view context) {
    Item token = NextNonSpace();
    if (token.type != type) Unexpected(token, context);
    return token;
  }

  // Parses one more level of nesting, on a fresh stack when this one runs short.
  template <class F>
  void Nest(F&& f) {
    // `f` may run on a helper thread, but the caller waits for it, so capturing locals by
    // reference works and the parser's state is used by one thread at a time. If no stack could be
    // had, `f` has not run and its result is still null.
    if (!WithStackRoom(f)) Errorf("out of stack for nesting");
  }

  // Enters one level; the caller lowers `depth_` again on success. Failure paths skip that, since
  // parsing ends there. Constructs and parentheses share the counter: with a limit of 2, a
  // parenthesis inside two nested ifs is the third level and fails.
  bool Deeper(const char* description) {
    if (++depth_ > max_depth_) {
      Errorf(description);
      return false;
    }
    return true;
  }

  // Files a finished body under its name. An empty body never replaces a known one that has
  // content, and content replaces an empty one: bodies "", "x", "" for one name leave "x". A
  // second body with content is an error, reported through `failed_`.
  void Add(std::string name, std::unique_ptr<ListNode> root) {
    const bool empty = IsEmptyBody(root.get());
    // Emptiness is remembered per name: testing the kept body again for every later
    // definition of the name would make parsing quadratic.
    auto [known, added] = non_empty_.try_emplace(name, !empty);
    if (!added) {
      if (known->second) {
        if (!empty) Errorf("template: multiple definition of template " + text::Quote(name));
        return;
      }
      known->second = !empty;
    }
    Tree tree;
    tree.name = name;
    tree.parse_name = name_;
    tree.text = text_;
    tree.root = std::move(root);
    trees_.insert_or_assign(std::move(name), std::move(tree));
  }

  // Defines are recognized only here, so one inside a construct or another define reaches the
  // pipeline parser and is rejected as an unexpected token.
  void ParseTop() {
    auto root = std::make_unique<ListNode>(Peek().pos);
    while (Peek().type != ItemType::kEOF) {
      if (Peek().type == ItemType::kLeftDelim) {
        Item delim = Next();
        // Reading past the delimiter to the keyword leaves no token pending in this state. That
        // matters because ParseDefinition starts with an empty look-ahead on the same lexer, and a
        // token still held here would be read out of order.
        if (NextNonSpace().type == ItemType::kDefine) {
          t_->action_pos = delim.pos;
          ParseDefinition();
          if (failed_) return;
          continue;
        }
        // Not a define: the delimiter and the token after it go back, so that TextOrAction sees
        // the action from its start.
        Backup2(delim);
      }
      Element e = TextOrAction();
      if (failed_) return;
      // At the top level no construct is open, so an end or else has nothing to close.
      if (e.kind != Element::kNode) return ErrorfAt(t_->action_pos, "unexpected " + e.String());
      root->nodes.push_back(std::move(e.node));
    }
    // The file's own body is added last, after its defines and blocks, and follows the same rule
    // for repeated names: a define with content under the file's name conflicts with a file body
    // that has content.
    Add(name_, std::move(root));
  }

  // Called with the define keyword already consumed. Parses the name, the closing delimiter and
  // the body, then files the body as a tree of its own; nothing is added to the enclosing list.
  void ParseDefinition() {
    constexpr std::string_view kContext = "define clause";
    TreeState def;
    def.action_pos = t_->action_pos;
    TreeState* outer = t_;
    t_ = &def;
    open_.push_back({"{{define}}", outer->action_pos});
    Item token = NextNonSpace();
    std::string name = TemplateName(token, kContext);
    if (!failed_) Expect(ItemType::kRightDelim, kContext);
    if (!failed_) {
      ListEnd body = ItemList();
      if (!failed_ && body.end.kind != Element::kEnd) {
        Errorf("unexpected " + body.end.String() + " in " + std::string(kContext));
      }
      if (!failed_) Add(std::move(name), std::move(body.list));
    }
    open_.pop_back();
    // Runs on failure too, because `def` is about to be destroyed and `t_` must not keep pointing
    // at it. By then a successful body has consumed the delimiter of its end, so no token is lost
    // with `def`.
    t_ = outer;
  }

  // Gives the unquoted name, or an empty string after a failure. An empty string may also be a
  // valid name, so callers test `failed_`.
  std::string TemplateName(const Item& token, std::string_view context) {
    if (token.type != ItemType::kString && token.type != ItemType::kRawString) {
      Unexpected(token, context);
      return {};
    }
    std::optional<std::string> s = UnquoteString(token.val);
    if (!s) {
      Errorf("invalid syntax");
      return {};
    }
    return std::move(*s);
  }

  // Collects elements until an end or else of this level, which it consumes and hands back.
  // Closers of inner constructs never show up here, as those constructs consume their own.
  // Reaching the end of the file is always an error.
  ListEnd ItemList() {
    ListEnd r;
    r.list = std::make_unique<ListNode>(PeekNonSpace().pos);
    while (PeekNonSpace().type != ItemType::kEOF) {
      Element e = TextOrAction();
      if (failed_) return r;
      if (e.kind != Element::kNode) {
        r.end = std::move(e);
        return r;
      }
      r.list->nodes.push_back(std::move(e.node));
    }
    // The innermost construct still open is the one whose end is missing.
    if (open_.empty()) {
      Errorf("unexpected EOF");
    } else {
      // In "{{if a}}{{range b}}x{{end}}" the range was popped at its end, so the message points at
      // the if.
      Errorf("unexpected EOF", open_.back().word, open_.back().pos);
    }
    return r;
  }

  Element TextOrAction() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::kText:
        return {Element::kNode, std::make_unique<TextNode>(token.pos, std::string(token.val))};
      case ItemType::kLeftDelim: {
        t_->action_line = token.line;
        t_->action_pos = token.pos;
        Element e = Action();
        // Cleared so that a lexical error in the text that follows is not blamed on this action.
        t_->action_line = 0;
        return e;
      }
      default:
        Unexpected(token, "input");
        // The element has kind kNode but a null node; callers test `failed_` before they append
        // it.
        return {};
    }
  }

  static Element Of(NodePtr n) { return {Element::kNode, std::move(n)}; }

  Element Action() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::kBlock:
        return Of(BlockControl(token.pos));
      case ItemType::kBreak:
        return Of(LoopControl<BreakNode>(token.pos, "{{break}}"));
      case ItemType::kContinue:
        return Of(LoopControl<ContinueNode>(token.pos, "{{continue}}"));
      case ItemType::kElse:
        return ElseControl();
      case ItemType::kEnd: {
        Item end = Expect(ItemType::kRightDelim, "end");
        return {Element::kEnd, nullptr, end.pos};
      }
      case ItemType::kIf:
        return Of(Control<IfNode>(token.pos, "if"));
      case ItemType::kRange:
        return Of(Control<RangeNode>(token.pos, "range"));
      case ItemType::kTemplate:
        return Of(TemplateControl(token.pos));
      case ItemType::kWith:
        return Of(Control<WithNode>(token.pos, "with"));
      default:
        break;
    }
    // The token was no keyword but the first one of a pipeline, so it goes back for Pipeline to
    // read.
    Backup();
    Pos pos = Peek().pos;
    // Variables declared here stay in scope until the end of the enclosing construct.
    auto pipe = Pipeline("command", ItemType::kRightDelim);
    if (failed_) return {};
    return Of(std::make_unique<ActionNode>(pos, std::move(pipe)));
  }

  template <class T>
  NodePtr LoopControl(Pos pos, std::string_view word) {
    Item token = NextNonSpace();
    if (token.type != ItemType::kRightDelim) {
      Unexpected(token, word);
      return nullptr;
    }
    // Checked after the closing delimiter, so a malformed action is reported as such even outside
    // a range.
    if (t_->range_depth == 0) {
      Errorf(std::string(word) + " outside {{range}}");
      return nullptr;
    }
    return std::make_unique<T>(pos);
  }

  Element ElseControl() {
    // "else if" leaves the if pending: the chain continues as a nested if.
    Item peek = PeekNonSpace();
    // The "if" stays in the look-ahead, where ControlHere finds it. A range does not look for it
    // and parses a plain else list, which then rejects the "if" as unexpected.
    if (peek.type == ItemType::kIf) return {Element::kElse, nullptr, peek.pos};
    Item token = Expect(ItemType::kRightDelim, "else");
    return {Element::kElse, nullptr, token.pos};
  }

  // `chained`: the if of an "else if", which shares the end of the construct around it.
  template <class T>
  NodePtr Control(Pos pos, std::string_view context, bool chained = false) {
    NodePtr node;
    Nest([&] { node = ControlHere<T>(pos, context, chained); });
    return node;
  }

  // Parses clause, body, optional else and end of an if, range or with. In "{{if a}}1{{else if
  // b}}2{{end}}" the outer else list holds a single nested if whose body is "2", and the one end
  // closes both. Every "else if" thus adds a nesting level that counts towards the limit.
  template <class T>
  NodePtr ControlHere(Pos pos, std::string_view context, bool chained) {
    if (!Deeper("max nesting depth exceeded")) return nullptr;
    if (!chained) open_.push_back({OpenWord(context), t_->action_pos});
    // Taken before the clause, so variables declared in it live through the body and the else list
    // and are dropped at the end.
    const std::size_t mark = t_->vars.size();
    auto node = std::make_unique<T>(pos);
    const bool range = context == "range";
    node->pipe = Pipeline(context, ItemType::kRightDelim);
    if (failed_) return nullptr;
    if (range) ++t_->range_depth;
    ListEnd body = ItemList();
    // Lowered before the else list is parsed: a break there is valid only if another range
    // encloses this one.
    if (range) --t_->range_depth;
    if (failed_) return nullptr;
    node->list = std::move(body.list);
    if (body.end.kind == Element::kElse) {
      // An else of an if or a with may start an if chain that shares this end.
      if (context != "range" && Peek().type == ItemType::kIf) {
        Pos if_pos = Next().pos;
        node->else_list = std::make_unique<ListNode>(body.end.pos);
        NodePtr nested = Control<IfNode>(if_pos, "if", true);
        if (failed_) return nullptr;
        node->else_list->nodes.push_back(std::move(nested));
      } else {
        ListEnd alt = ItemList();
        if (failed_) return nullptr;
        if (alt.end.kind != Element::kEnd) {
          // A second else ends up here. The error is placed at that else's action when it lies on
          // the line the message names.
          ErrorfAt(t_->action_pos, "expected end; found " + alt.end.String());
          return nullptr;
        }
        node->else_list = std::move(alt.list);
      }
    }
    t_->PopVars(mark);
    if (!chained) open_.pop_back();
    --depth_;
    return node;
  }

  NodePtr TemplateControl(Pos pos) {
    constexpr std::string_view kContext = "template clause";
    Item token = NextNonSpace();
    std::string name = TemplateName(token, kContext);
    if (failed_) return nullptr;
    auto node = std::make_unique<TemplateNode>(pos, std::move(name));
    // A closing delimiter right after the name means no argument, and `pipe` stays null. Any other
    // token starts the argument and is put back.
    if (NextNonSpace().type != ItemType::kRightDelim) {
      Backup();
      node->pipe = Pipeline(kContext, ItemType::kRightDelim);
      if (failed_) return nullptr;
    }
    return node;
  }

  NodePtr BlockControl(Pos pos) {
    NodePtr node;
    Nest([&] { node = BlockControlHere(pos); });
    return node;
  }

  // Stands for a define and a call in one: the body becomes a tree under the block's name, and the
  // returned template node, with the clause's pipeline, takes its place in the enclosing list.
  NodePtr BlockControlHere(Pos pos) {
    constexpr std::string_view kContext = "block clause";
    if (!Deeper("max nesting depth exceeded")) return nullptr;
    Item token = NextNonSpace();
    std::string name = TemplateName(token, kContext);
    if (failed_) return nullptr;
    auto node = std::make_unique<TemplateNode>(pos, name);
    open_.push_back({"{{block}}", t_->action_pos});
    node->pipe = Pipeline(kContext, ItemType::kRightDelim);
    if (failed_) return nullptr;

    // The body sees neither the variables nor the ranges around the block. The clause has been
    // read through its closing delimiter, so the outer look-ahead is empty when the new state
    // takes over the lexer.
    TreeState block;
    TreeState* outer = t_;
    t_ = &block;
    ListEnd body = ItemList();
    // Restored first, so an unexpected else is reported at the last token of the block clause, not
    // at the else.
    t_ = outer;
    if (failed_) return nullptr;
    if (body.end.kind != Element::kEnd) {
      Errorf("unexpected " + body.end.String() + " in " + std::string(kContext));
      return nullptr;
    }
    // Back to the body's state for this call, so that a duplicate name is reported at the block's
    // end.
    t_ = &block;
    Add(std::move(name), std::move(body.list));
    t_ = outer;
    if (failed_) return nullptr;
    open_.pop_back();
    --depth_;
    return node;
  }

  // Reads optional declarations, then commands separated by "|", and consumes the `end` token. A
  // closer of the other kind, as in "(a}}", is reported as unexpected.
  std::unique_ptr<PipeNode> Pipeline(std::string_view context, ItemType end) {
    auto pipe = std::make_unique<PipeNode>(PeekNonSpace().pos);
    while (PeekNonSpace().type == ItemType::kVariable) {
      Item v = Next();
      // Blanks are tokens, so telling "$x := 1" from "$x 1" may take three tokens.
      Item after = Peek();
      Item next = PeekNonSpace();
      if (next.type == ItemType::kAssign || next.type == ItemType::kDeclare) {
        pipe->is_assign = next.type == ItemType::kAssign;
        NextNonSpace();
        // Assignment needs an existing variable, while ":=" creates one, possibly hiding an outer
        // variable of the same name.
        if (pipe->is_assign && !t_->HasVar(v.val)) {
          Errorf("undefined variable " + text::Quote(v.val));
          return nullptr;
        }
        pipe->decl.push_back(NewVariable(v));
        if (!pipe->is_assign) t_->PushVar(v.val);
        break;
      }
      if (next.type == ItemType::kChar && next.val == ",") {
        NextNonSpace();
        pipe->decl.push_back(NewVariable(v));
        t_->PushVar(v.val);
        // Only range takes two variables. For "range $i, $e := .xs" the first round records "$i"
        // and continues, and the second finds ":=" after "$e" and stops. A third variable, or a
        // comma in any other context, falls through to the error below.
        if (context == "range" && pipe->decl.size() < 2) {
          Item second = PeekNonSpace();
          switch (second.type) {
            case ItemType::kVariable:
            case ItemType::kRightDelim:
            case ItemType::kRightParen:
              continue;  // the element variable follows
            case ItemType::kError:
              Unexpected(second, context);
              return nullptr;
            default:
              Errorf("range can only initialize variables");
              return nullptr;
          }
        }
        Errorf("too many declarations in " + std::string(context));
        return nullptr;
      }
      // No declaration, so "$x" is the first operand. A skipped blank has to be put back as well,
      // since "$x .a" is two operands and "$x.a" is one.
      if (after.type == ItemType::kSpace) {
        Backup3(v, after);
      } else {
        Backup2(v);
      }
      break;
    }
    // True while the previous command ended in "|", so another must follow: both "a |" and "a ||
    // b" give "empty command".
    bool after_pipe = false;
    while (true) {
      Item token = NextNonSpace();
      if (token.type == end || (after_pipe && token.type == ItemType::kPipe)) {
        if (after_pipe) {
          Errorf("empty command");
          return nullptr;
        }
        CheckPipeline(*pipe, context);
        if (failed_) return nullptr;
        return pipe;
      }
      switch (token.type) {
        case ItemType::kBool:
        case ItemType::kCharConstant:
        case ItemType::kComplex:
        case ItemType::kDot:
        case ItemType::kField:
        case ItemType::kIdentifier:
        case ItemType::kNumber:
        case ItemType::kNil:
        case ItemType::kRawString:
        case ItemType::kString:
        case ItemType::kVariable:
        case ItemType::kLeftParen: {
          Backup();
          auto cmd = Command(after_pipe);
          if (failed_) return nullptr;
          pipe->cmds.push_back(std::move(cmd));
          break;
        }
        default:
          Unexpected(token, context);
          return nullptr;
      }
    }
  }

  // Literals, dot and nil may only be the first stage. For "1 | 2" the loop meets the number at
  // index 1 and reports stage 2. Reading args[0] relies on Command refusing to return a command
  // without arguments.
  void CheckPipeline(const PipeNode& pipe, std::string_view context) {
    if (pipe.cmds.empty()) return Errorf("missing value for " + std::string(context));
    for (std::size_t i = 1; i < pipe.cmds.size(); ++i) {
      switch (pipe.cmds[i]->args[0]->type) {
        case NodeType::kBool:
        case NodeType::kDot:
        case NodeType::kNil:
        case NodeType::kNumber:
        case NodeType::kString:
          return Errorf("non executable command in pipeline stage " + std::to_string(i + 1));
        default:
          break;
      }
    }
  }

  // Parses one command; `ended_by_pipe` tells whether a "|" followed it.
  std::unique_ptr<CommandNode> Command(bool& ended_by_pipe) {
    auto cmd = std::make_unique<CommandNode>(PeekNonSpace().pos);
    ended_by_pipe = false;
    while (true) {
      PeekNonSpace();
      NodePtr operand = Operand();
      if (failed_) return nullptr;
      // Null without a failure means the next token starts no operand, as after the trailing blank
      // in "{{a }}"; the token read below then ends the command.
      if (operand) cmd->args.push_back(std::move(operand));
      Item token = Next();
      // Operands must be separated by blanks, so two that touch, such as two adjacent strings, are
      // an error.
      if (token.type == ItemType::kSpace) continue;
      if (token.type == ItemType::kRightDelim || token.type == ItemType::kRightParen) {
        // The closer stays for Pipeline, which checks that it is the right one. A "|" is consumed
        // and reported through `ended_by_pipe` instead.
        Backup();
      } else if (token.type == ItemType::kPipe) {
        ended_by_pipe = true;
      } else {
        Unexpected(token, "operand");
        return nullptr;
      }
      break;
    }
    if (cmd->args.empty()) {
      Errorf("empty command");
      return nullptr;
    }
    return cmd;
  }

  // A term plus any fields attached without a blank. ".a.b" gives one field node with "a" and "b",
  // "$x.a" a variable node with "$x" and "a", and "(f).a" a chain node around the parenthesized
  // pipeline. Null without a failure means that no operand starts here.
  NodePtr Operand() {
    Pos first = PeekNonSpace().pos;
    NodePtr node = Term();
    if (!node || failed_) return nullptr;
    if (Peek().type != ItemType::kField) return node;
    std::vector<std::string> fields;
    while (Peek().type == ItemType::kField) fields.emplace_back(Next().val.substr(1));
    switch (node->type) {
      case NodeType::kField: {
        auto& ident = node->As<FieldNode>().ident;
        ident.insert(ident.end(), fields.begin(), fields.end());
        return node;
      }
      case NodeType::kVariable: {
        auto& ident = node->As<VariableNode>().ident;
        ident.insert(ident.end(), fields.begin(), fields.end());
        return node;
      }
      case NodeType::kBool:
      case NodeType::kString:
      case NodeType::kNumber:
      case NodeType::kNil:
      case NodeType::kDot:
        Errorf("unexpected . after term " + text::Quote(node->String()));
        return nullptr;
      default: {
        auto chain = std::make_unique<ChainNode>(first, std::move(node));
        chain->field = std::move(fields);
        return chain;
      }
    }
  }

  std::unique_ptr<VariableNode> NewVariable(const Item& v) {
    return std::make_unique<VariableNode>(v.pos, std::vector<std::string>{std::string(v.val)});
  }

  NodePtr Term() {
    Item token = NextNonSpace();
    switch (token.type) {
      case ItemType::kIdentifier: {
        // Function names are resolved while parsing, so an unknown one fails even in a branch that
        // would never be executed.
        std::optional<Builtin> b = LookupBuiltin(token.val);
        if (!b) {
          Errorf("function " + text::Quote(token.val) + " not defined");
          return nullptr;
        }
        auto id = std::make_unique<IdentifierNode>(token.pos, std::string(token.val));
        id->builtin = b;
        return id;
      }
      case ItemType::kDot:
        return std::make_unique<DotNode>(token.pos);
      case ItemType::kNil:
        return std::make_unique<NilNode>(token.pos);
      case ItemType::kVariable:
        if (!t_->HasVar(token.val)) {
          ErrorfAt(token.pos, "undefined variable " + text::Quote(token.val));
          return nullptr;
        }
        return NewVariable(token);
      case ItemType::kField:
        return std::make_unique<FieldNode>(
            token.pos, std::vector<std::string>{std::string(token.val.substr(1))});
      case ItemType::kBool:
        return std::make_unique<BoolNode>(token.pos, token.val == "true");
      case ItemType::kCharConstant:
      case ItemType::kComplex:
      case ItemType::kNumber: {
        auto n = std::make_unique<NumberNode>(token.pos, std::string(token.val));
        std::string err = ParseNumber(token.val, token.type == ItemType::kComplex,
                                      token.type == ItemType::kCharConstant, *n);
        if (!err.empty()) {
          Errorf(err);
          return nullptr;
        }
        return n;
      }
      case ItemType::kLeftParen: {
        if (!Deeper("max expression depth exceeded")) return nullptr;
        std::unique_ptr<PipeNode> pipe;
        // The inner Pipeline consumes the closing parenthesis. Its result is a term like any
        // other, so fields may follow it.
        Nest([&] { pipe = Pipeline("parenthesized pipeline", ItemType::kRightParen); });
        if (failed_) return nullptr;
        --depth_;
        return pipe;
      }
      case ItemType::kString:
      case ItemType::kRawString: {
        std::optional<std::string> s = UnquoteString(token.val);
        if (!s) {
          Errorf("invalid syntax");
          return nullptr;
        }
        // Keeps both the literal as written and its unquoted value.
        return std::make_unique<StringNode>(token.pos, std::string(token.val), std::move(*s));
      }
      default:
        // Not an operand, and not yet an error: the token goes back so that Command can judge it
        // as a separator or closer.
        Backup();
        return nullptr;
    }
  }

  std::string name_;
  std::shared_ptr<const std::string> text_;
  Lexer lex_;
  TreeState* t_ = nullptr;
  std::map<std::string, Tree, std::less<>> trees_;
  // True once the name has a body with content. An entry exists for every name added so far.
  std::unordered_map<std::string, bool> non_empty_;  // by tree name
  // An "else if" adds no entry, because it shares the end of the if that started the chain.
  std::vector<OpenConstruct> open_;                  // innermost last
  const int max_depth_;
  int depth_ = 0;
  bool failed_ = false;
  Error error_;
};

}  // namespace

// Copies `text` into a string that the trees share, so the caller's buffer need not outlive the
// call.
ParseResult Parse(std::string_view name, std::string_view text, int max_depth) {
  Parser p(name, std::make_shared<const std::string>(text), max_depth);
  return p.Run();
}

}  // namespace vellum::pagetemplate
