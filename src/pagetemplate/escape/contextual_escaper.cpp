#include "pagetemplate/escape/contextual_escaper.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pagetemplate/escape/action_steps.hpp"
#include "pagetemplate/escape/html_scanner.hpp"
#include "pagetemplate/exec/escape_functions.hpp"
#include "pagetemplate/html/attribute_table.hpp"
#include "pagetemplate/html/character_references.hpp"
#include "pagetemplate/syntax/stack_room.hpp"
#include "text/ascii.hpp"
#include "text/quote.hpp"

namespace vellum::pagetemplate {
namespace {

using S = HtmlState;

// Contexts can differ without end (script brace depths count up), so a template that calls
// itself in ever new contexts would be copied forever: past this many copies of one template
// being escaped inside each other, its output context is taken as impossible to compute.
// Chains of distinct templates are bounded only by the set.
constexpr int kMaxRecursiveCopies = 100;
// Retried recursive bodies can multiply the work; this bounds the bodies one run escapes,
// far above what escaping every template of a large set in a few contexts takes.
constexpr int kMaxBodiesEscaped = 2000000;

// The contexts at the break and continue actions of the range being escaped.
struct RangeFrame {
  struct Exit {
    EscapeContext context;
    const Node* node;
    const Tree* tree;
  };
  RangeFrame* outer = nullptr;
  std::vector<Exit> breaks;
  std::vector<Exit> continues;
};

struct ActionEdit {
  std::vector<EscaperId> steps;
  // In a srcdoc value the attribute step stays even when a built-in takes the place of
  // the inner HTML escape: the value is decoded once as an attribute and again as HTML.
  bool srcdoc = false;
};

// Everything the pass has learnt and decided so far.
struct PassState {
  EscapeMemo* output = nullptr;  // end context by copy name: the set's memo, extended in place
  std::map<std::string, std::shared_ptr<Tree>, std::less<>> derived;
  std::map<ActionNode*, ActionEdit> actions;
  std::map<TemplateNode*, std::string> calls;
  std::map<TextNode*, std::string> texts;
};

// The changes made to a PassState, newest last, so that a dropped attempt (a tentative
// reading, a recursive body whose assumption failed, a failed run) is taken back at the cost
// of what it changed rather than of everything the pass holds.
class Journal {
 public:
  std::size_t Mark() const { return undo_.size(); }

  void RollBack(std::size_t mark) {
    while (undo_.size() > mark) {
      undo_.back()();
      undo_.pop_back();
    }
  }

  // Runs `undo` when the changes up to here are taken back.
  void OnRollBack(std::function<void()> undo) { undo_.push_back(std::move(undo)); }

  // map[key] = value, remembered.
  template <class Map, class Value>
  void Put(Map& map, typename Map::key_type key, Value&& value) {
    // Not a structured binding: clang 14, which the fuzz build uses, cannot capture one.
    const auto emplaced = map.try_emplace(std::move(key), std::forward<Value>(value));
    const auto it = emplaced.first;
    if (emplaced.second) {
      undo_.emplace_back([&map, it] { map.erase(it); });
      return;
    }
    undo_.emplace_back([it, old = it->second]() mutable { it->second = std::move(old); });
    it->second = std::forward<Value>(value);
  }

 private:
  std::vector<std::function<void()>> undo_;
};

constexpr std::string_view kInsideName =
    " appears next to the characters of a tag or attribute name, which a browser would read "
    "as one name with the printed value";

constexpr std::string_view kContinuesName =
    " continues a tag or attribute name across a template action or branch, which a browser "
    "would read as one name";

// True when the attribute value text `after` an action goes on with the characters of a URL
// scheme and its ":", so that the value printed before it is (the start of) a scheme.
bool SchemeFollows(std::string_view after) {
  std::string decoded;
  DecodeHTMLReferences(after.substr(0, 256), decoded);
  for (const char b : decoded) {
    if (b == ':') return true;
    const bool scheme_byte = text::IsAsciiAlnum(b) || b == '+' || b == '-' || b == '.';
    if (!scheme_byte && b != '\t' && b != '\n' && b != '\r') return false;
  }
  return false;
}

// True where the point lies inside a tag or attribute name that more name characters would
// lengthen.
bool InsideName(const EscapeContext& c) {
  return c.state == S::kAttrName || (c.state == S::kTag && c.name_open);
}

// True where a value printed inside a name may complete it: after the text of an attribute
// name that leaves no doubt what kind of attribute the whole name is ("data-"), so that the
// attribute-name filter, which sees the printed part only, keeps the whole one plain.
bool MayCompleteName(const EscapeContext& c) {
  return c.state == S::kAttrName && !c.name_by_value && !c.attr_name.empty() &&
         PlainWhateverFollows(c.attr_name);
}

// True when `text`, read from inside a name, begins with a character that the scanner would
// read as part of a name: not white space, "/", ">" or "=", nor a character that it refuses
// in names.
bool ContinuesName(std::string_view text) {
  if (text.empty()) return false;
  switch (text[0]) {
    case ' ':
    case '\t':
    case '\n':
    case '\f':
    case '\r':
    case '/':
    case '>':
    case '=':
    case '"':
    case '\'':
    case '<':
      return false;
    default:
      return true;
  }
}

constexpr std::string_view kAfterEndTagStart =
    " appears right after the start of an element's end tag, which the printed value could "
    "complete";

constexpr std::string_view kContinuesEndTag =
    " continues the start of an element's end tag across a template action or branch";

// True when `text` begins with a character that could go on with an end tag's start.
bool ContinuesEndTag(std::string_view text) {
  if (text.empty()) return false;
  const char b = text[0];
  return text::IsAsciiAlnum(b) || b == '/' || b == '>' || text::IsHTMLSpace(b);
}

constexpr std::string_view kAfterOpenReference =
    " follows an unfinished character reference in an attribute value, which the printed "
    "value could complete";

std::shared_ptr<const SourcePlace> PlaceIn(const Tree& tree, Pos pos) {
  return std::make_shared<const SourcePlace>(SourcePlace{tree.parse_name, tree.text, pos});
}

EscapeContext NodeError(const Tree& tree, const Node& node, std::string description) {
  auto c = EscapeContext::Failure(std::move(description));
  c.error_where = tree.LocationOf(node.pos);
  c.error_place = PlaceIn(tree, node.pos);
  return c;
}

// The byte of the file at `offset` into text runs that are read as one.
Pos OffsetInRuns(std::span<TextNode* const> runs, std::size_t offset) {
  for (const TextNode* t : runs.first(runs.size() - 1)) {
    if (offset < t->text.size()) return t->pos + offset;
    offset -= t->text.size();
  }
  return runs.back()->pos + offset;
}

// The context in which an action's output lands where the scanner stopped short of a value.
EscapeContext Nudge(EscapeContext c) {
  switch (c.state) {
    case S::kTag:
      c.state = S::kAttrName;
      break;
    case S::kBeforeValue:
      // The value's state carries what the kind decided; the kind itself is dropped, so a
      // branch that prints the value and one that writes it as text end in different
      // contexts, and such a template is refused rather than guessed at.
      EnterAttrValue(c, Delim::kSpaceOrTagEnd);
      // An attribute-name value has no state of its own: its kind stays, so that the value
      // is filtered as a name.
      if (c.attr != AttrKind::kAttributeName) c.attr = AttrKind::kNone;
      break;
    case S::kAfterName:
      c.state = S::kAttrName;
      c.attr = AttrKind::kNone;
      c.attr_name.clear();
      c.name_by_value = false;
      c.srcdoc = false;
      c.srcdoc_document.clear();
      c.srcdoc_tail.clear();
      break;
    default:
      break;
  }
  return c;
}

// Gives both contexts the bookkeeping that holds after either: a name either branch left
// open is open, and a URL's scheme is what either could have begun, so that the text and
// values after the join are judged by the stricter reading.
void JoinBookkeeping(EscapeContext& a, EscapeContext& b) {
  const bool name_open = a.name_open || b.name_open;
  a.name_open = b.name_open = name_open;
  const bool end_tag_open = a.end_tag_open || b.end_tag_open;
  a.end_tag_open = b.end_tag_open = end_tag_open;
  // After either branch's type, a later one decides nothing; after either branch's markup in
  // foreign content, no value follows.
  const bool type_seen = a.type_seen || b.type_seen;
  a.type_seen = b.type_seen = type_seen;
  const bool foreign_markup = a.foreign_markup || b.foreign_markup;
  a.foreign_markup = b.foreign_markup = foreign_markup;
  // Attribute names that the branches wrote differently are not settled by the text.
  if (a.attr_name != b.attr_name) {
    a.attr_name.clear();
    b.attr_name.clear();
    a.name_by_value = b.name_by_value = true;
  }
  const bool name_by_value = a.name_by_value || b.name_by_value;
  a.name_by_value = b.name_by_value = name_by_value;
  // Script read after a guessed "/": either branch's doubt holds after the join.
  for (bool EscapeContext::*doubt :
       {&EscapeContext::js_guessed, &EscapeContext::js_either, &EscapeContext::regexp_shadow,
        &EscapeContext::shadow_class, &EscapeContext::shadow_escape, &EscapeContext::js_diverged}) {
    const bool either = a.*doubt || b.*doubt;
    a.*doubt = b.*doubt = either;
  }
  if (a.state != S::kURL || b.state != S::kURL) return;
  const bool scheme_open = a.scheme_open || b.scheme_open;
  const bool by_value = a.scheme_by_value || b.scheme_by_value ||
                        (a.scheme_open && b.scheme_open && a.url_scheme != b.url_scheme);
  const std::string scheme = a.scheme_open ? a.url_scheme : b.url_scheme;
  const bool script_url = a.script_url || b.script_url;
  const std::uint8_t data_url = std::max(a.data_url, b.data_url);
  const std::string data_type =
      a.data_type == b.data_type ? a.data_type : a.data_type + " " + b.data_type;
  for (EscapeContext* c : {&a, &b}) {
    c->scheme_open = scheme_open;
    c->scheme_by_value = by_value;
    c->url_scheme = scheme;
    c->script_url = script_url;
    c->data_url = data_url;
    c->data_type = data_type;
  }
}

EscapeContext Join(const EscapeContext& a0, const EscapeContext& b0, const Tree& tree,
                   const Node& node, std::string_view word) {
  if (a0.state == S::kError) return a0;
  if (b0.state == S::kError) return b0;
  if (a0.state == S::kDead) return b0;
  if (b0.state == S::kDead) return a0;
  if (a0 == b0) return a0;
  EscapeContext a = a0;
  EscapeContext b = b0;
  JoinBookkeeping(a, b);
  if (a == b) return a;
  EscapeContext c = a;
  c.url_part = b.url_part;
  if (c == b) {
    c.url_part = UrlPart::kUnknown;
    return c;
  }
  c = a;
  c.js_ctx = b.js_ctx;
  if (c == b) {
    c.js_ctx = JsCtx::kUnknown;
    return c;
  }
  // Keeping a value from continuing a reference that only one branch began costs nothing
  // where the other branch began none.
  c = a;
  c.open_reference = b.open_reference;
  if (c == b) {
    c.open_reference = true;
    return c;
  }
  // A branch that printed a value where the other stopped before one can still agree.
  const EscapeContext na = Nudge(a);
  const EscapeContext nb = Nudge(b);
  if (!(na == a && nb == b)) {
    EscapeContext e = Join(na, nb, tree, node, word);
    if (e.state != S::kError) return e;
  }
  return NodeError(tree, node,
                   "{{" + std::string(word) + "}} branches end in different contexts: " +
                       a0.String() + ", " + b0.String());
}

bool IsEscaperCommand(const CommandNode& cmd) {
  if (cmd.args.empty() || cmd.args[0]->type != NodeType::kIdentifier) return false;
  const auto& id = cmd.args[0]->As<IdentifierNode>();
  return !id.builtin && id.function >= 0 && id.function < kEscaperCount;
}

bool AlreadyEscaped(const PipeNode& pipe) {
  for (const auto& cmd : pipe.cmds) {
    if (IsEscaperCommand(*cmd)) return true;
  }
  return false;
}

std::optional<Builtin> PredefinedEscaper(const CommandNode& cmd) {
  if (cmd.args.empty() || cmd.args[0]->type != NodeType::kIdentifier) return std::nullopt;
  const auto& id = cmd.args[0]->As<IdentifierNode>();
  if (id.builtin == Builtin::kHtml || id.builtin == Builtin::kUrlquery) return id.builtin;
  return std::nullopt;
}

bool Equivalent(Builtin b, EscaperId id) {
  if (b == Builtin::kHtml) return id == EscaperId::kHTMLEscape || id == EscaperId::kAttrEscape;
  return id == EscaperId::kURLEscape || id == EscaperId::kURLNormalise;
}

bool Redundant(EscaperId before, EscaperId next) {
  switch (before) {
    case EscaperId::kCommentStep:
      return next == EscaperId::kAttrEscape || next == EscaperId::kHTMLEscape;
    case EscaperId::kCSSEscape:
    case EscaperId::kJSStrEscape:
    case EscaperId::kJSTmplLitEscape:
    case EscaperId::kJSRegexpEscape:
      return next == EscaperId::kAttrEscape;
    case EscaperId::kURLEscape:
      return next == EscaperId::kURLNormalise;
    default:
      return false;
  }
}

std::unique_ptr<CommandNode> EscaperCommand(EscaperId id, Pos pos) {
  auto ident = std::make_unique<IdentifierNode>(pos, std::string(EscaperName(id)));
  ident->function = static_cast<int>(id);
  auto cmd = std::make_unique<CommandNode>(pos);
  cmd->args.push_back(std::move(ident));
  return cmd;
}

std::unique_ptr<CommandNode> BuiltinCommand(Builtin b, Pos pos) {
  auto ident = std::make_unique<IdentifierNode>(pos, std::string(BuiltinName(b)));
  ident->builtin = b;
  auto cmd = std::make_unique<CommandNode>(pos);
  cmd->args.push_back(std::move(ident));
  return cmd;
}

// Appends the chosen steps to the pipeline; a built-in html or urlquery at its end stands in
// for the first equivalent step.
void ApplySteps(PipeNode& pipe, const ActionEdit& edit) {
  if (edit.steps.empty() || AlreadyEscaped(pipe)) return;
  auto& cmds = pipe.cmds;
  std::unique_ptr<CommandNode> builtin_cmd;
  std::optional<Builtin> builtin;
  std::size_t builtin_at = edit.steps.size();
  if (!cmds.empty()) {
    if (const auto b = PredefinedEscaper(*cmds.back())) {
      auto& last = *cmds.back();
      if (cmds.size() == 1 && last.args.size() > 1) {
        // {{html a b}} becomes {{print a b | html}}, so that html can merge like a stage.
        const Pos p = last.args[0]->pos;
        auto printer =
            std::make_unique<IdentifierNode>(p, std::string(BuiltinName(Builtin::kPrint)));
        printer->builtin = Builtin::kPrint;
        last.args[0] = std::move(printer);
        cmds.push_back(BuiltinCommand(*b, p));
      }
      for (std::size_t i = 0; i < edit.steps.size(); ++i) {
        if (Equivalent(*b, edit.steps[i])) {
          builtin_at = i;
          break;
        }
      }
      if (builtin_at < edit.steps.size()) {
        builtin = b;
        builtin_cmd = std::move(cmds.back());
        cmds.pop_back();
      }
    }
  }
  std::optional<EscaperId> previous;
  for (std::size_t i = 0; i < edit.steps.size(); ++i) {
    const EscaperId id = edit.steps[i];
    if (i == builtin_at) {
      cmds.push_back(std::move(builtin_cmd));
      previous.reset();
      continue;
    }
    if (builtin && i > builtin_at && Equivalent(*builtin, id) &&
        !(edit.srcdoc && id == EscaperId::kAttrEscape)) {
      continue;
    }
    if (previous && Redundant(*previous, id)) continue;
    cmds.push_back(EscaperCommand(id, pipe.pos));
    previous = id;
  }
}

class Pass {
 public:
  Pass(const FindTree& find, EscapeMemo& memo) : find_(find) { st_.output = &memo; }

  // Escapes the template `name` called in context `c` (from `at` in `at_tree`, null for the
  // template executed) and gives its end context; `dname` receives the name to call.
  EscapeContext EscapeTree(const EscapeContext& c, const Node* at, const Tree* at_tree,
                           std::string_view name, std::string& dname) {
    std::string base(name);
    // A call already pointed at a copy for this very context (by an earlier run) stays.
    if (const auto m = name.find(kCopyMarker); m != std::string_view::npos) {
      if (CopyName(name.substr(0, m), c) == name) base = std::string(name.substr(0, m));
    }
    dname = CopyName(base, c);
    if (const auto it = st_.output->find(dname); it != st_.output->end()) {
      if (const auto a = escaping_at_.find(dname); a != escaping_at_.end())
        MarkCalledAgain(a->second);
      return it->second;
    }
    Tree* t = find_(base);
    if (t == nullptr) {
      const std::string msg = "no such template " + text::Quote(base);
      if (at != nullptr && at_tree != nullptr) return NodeError(*at_tree, *at, msg);
      return EscapeContext::Failure(msg);
    }
    if (dname != base) {
      Tree* copy = nullptr;
      if (const auto d = st_.derived.find(dname); d != st_.derived.end()) {
        copy = d->second.get();
      } else if (Tree* existing = find_(dname); existing != nullptr) {
        copy = existing;
      } else {
        auto made = std::make_shared<Tree>(t->CloneAs(dname));
        copy = made.get();
        journal_.Put(st_.derived, dname, std::move(made));
      }
      t = copy;
    }
    int& copies = copies_escaping_[base];
    if (copies >= kMaxRecursiveCopies || bodies_escaped_ >= kMaxBodiesEscaped) {
      const std::string msg = "cannot compute output context for template " + dname;
      if (at != nullptr && at_tree != nullptr) return NodeError(*at_tree, *at, msg);
      return EscapeContext::Failure(msg);
    }
    ++copies;
    EscapeContext end = ComputeOutCtx(c, dname, *t);
    --copies;  // entries are never erased, so the reference outlives the inner insertions
    return end;
  }

  PassState& state() { return st_; }

  // Where reading last went from HTML text into a tag, comment or element, for a template
  // that ends outside HTML text.
  const SourcePlace& left_text() const { return left_text_; }

  // Takes back every change of this run (the memo's included).
  void RollBackAll() { journal_.RollBack(0); }

 private:
  EscapeContext ComputeOutCtx(const EscapeContext& c, const std::string& dname, Tree& t) {
    auto [c1, ok] = EscapeBody(c, c, dname, t);
    if (!ok && c1.state != S::kError) {
      // A recursive template: assume the end context found and try once more.
      auto [c2, ok2] = EscapeBody(c, c1, dname, t);
      if (ok2) {
        c1 = c2;
        ok = true;
      }
    }
    if (!ok && c1.state != S::kError) {
      auto failed = EscapeContext::Failure("cannot compute output context for template " + dname);
      failed.error_where = t.LocationOf(t.root ? t.root->pos : 0);
      failed.error_place = PlaceIn(t, t.root ? t.root->pos : 0);
      return failed;
    }
    return c1;
  }

  // Escapes the body of `t` from `start`, with recursive calls assumed to end in `assumed`.
  // Keeps what it learnt only when it succeeded and the assumption held.
  std::pair<EscapeContext, bool> EscapeBody(const EscapeContext& start,
                                            const EscapeContext& assumed, const std::string& dname,
                                            Tree& t) {
    ++bodies_escaped_;
    const std::size_t mark = journal_.Mark();
    journal_.Put(*st_.output, dname, assumed);
    escaping_at_[dname] = escaping_.size();
    escaping_.push_back(false);
    RangeFrame* outer_range = range_;
    range_ = nullptr;
    EscapeContext c1 = EscapeList(start, t.root.get(), t);
    range_ = outer_range;
    const bool recursive = escaping_.back();
    escaping_.pop_back();
    escaping_at_.erase(dname);
    const bool ok = c1.state != S::kError && (!recursive || c1 == assumed);
    if (ok) {
      journal_.Put(*st_.output, dname, c1);
    } else {
      journal_.RollBack(mark);
    }
    return {c1, ok};
  }

  // A call of a body being escaped met the assumption made for its end context. Taken back
  // with the attempt that made the call: the frames around an attempt outlive it, so an undo
  // whose frame has ended meanwhile has nothing left to do.
  void MarkCalledAgain(std::size_t frame) {
    if (escaping_[frame]) return;
    escaping_[frame] = true;
    journal_.OnRollBack([this, frame] {
      if (frame < escaping_.size()) escaping_[frame] = false;
    });
  }

  // Bodies and branches nest as deep as templates call and nest constructs: each level is
  // escaped on a fresh stack when this one runs short.
  EscapeContext EscapeList(EscapeContext c, ListNode* list, const Tree& tree) {
    if (list == nullptr) return c;
    EscapeContext end;
    if (!WithStackRoom([&] { end = EscapeListHere(std::move(c), *list, tree); })) {
      return EscapeContext::Failure("out of stack for escaping");
    }
    return end;
  }

  EscapeContext EscapeListHere(EscapeContext c, ListNode& list, const Tree& tree) {
    for (std::size_t i = 0; i < list.nodes.size();) {
      Node& n = *list.nodes[i];
      std::size_t next = i + 1;
      if (n.type == NodeType::kText) {
        std::vector<TextNode*> runs{&n.As<TextNode>()};
        for (; next < list.nodes.size() && list.nodes[next]->type == NodeType::kText; ++next) {
          runs.push_back(&list.nodes[next]->As<TextNode>());
        }
        c = EscapeText(c, runs, tree);
      } else {
        // An action looks at the text right after it, which may make its value a scheme.
        next_text_ = next < list.nodes.size() && list.nodes[next]->type == NodeType::kText
                         ? std::string_view(list.nodes[next]->As<TextNode>().text)
                         : std::string_view();
        c = Escape(c, n, tree);
        next_text_ = {};
      }
      i = next;
      // A failure stops the pass; nothing after a break or continue runs.
      if (c.state == S::kDead || c.state == S::kError) break;
    }
    return c;
  }

  // Escapes `list` only to learn its end context; every decision made is dropped.
  EscapeContext EscapeListTentatively(const EscapeContext& c, ListNode* list, const Tree& tree) {
    const std::size_t mark = journal_.Mark();
    EscapeContext end = EscapeList(c, list, tree);
    journal_.RollBack(mark);
    return end;
  }

  // Escapes one node other than text, which EscapeListHere reads in runs.
  EscapeContext Escape(const EscapeContext& c, Node& n, const Tree& tree) {
    switch (n.type) {
      case NodeType::kAction:
        return EscapeAction(c, n.As<ActionNode>(), tree);
      case NodeType::kIf:
        return EscapeBranch(c, n.As<IfNode>(), tree, "if");
      case NodeType::kWith:
        return EscapeBranch(c, n.As<WithNode>(), tree, "with");
      case NodeType::kRange:
        return EscapeBranch(c, n.As<RangeNode>(), tree, "range");
      case NodeType::kTemplate: {
        auto& call = n.As<TemplateNode>();
        // Inside an attribute name, what the called template prints would depend on the
        // name's text before the call, which its copy's name does not record.
        if (c.state == S::kAttrName) {
          return NodeError(tree, call, call.String() + std::string(kInsideName));
        }
        if (c.end_tag_open) {
          return NodeError(tree, call, call.String() + std::string(kAfterEndTagStart));
        }
        if (OutsideSrcdocText(c)) {
          return NodeError(tree, call, call.String() + std::string(kOutsideSrcdocText));
        }
        // A called template's first text could continue the reference as well as its values.
        if (c.open_reference) {
          return NodeError(tree, call, call.String() + std::string(kAfterOpenReference));
        }
        std::string dname;
        EscapeContext end = EscapeTree(c, &call, &tree, call.name, dname);
        if (dname != call.name) journal_.Put(st_.calls, &call, dname);
        return end;
      }
      case NodeType::kBreak:
      case NodeType::kContinue: {
        if (range_ != nullptr) {
          auto& exits = n.type == NodeType::kBreak ? range_->breaks : range_->continues;
          exits.push_back({c, &n, &tree});
        }
        EscapeContext dead;
        dead.state = S::kDead;
        return dead;
      }
      case NodeType::kList:
        return EscapeList(c, &n.As<ListNode>(), tree);
      default:
        return c;
    }
  }

  // Escapes text runs that only comments separated, read as one run as a browser reads them.
  // The rewritten text goes to the first run.
  EscapeContext EscapeText(const EscapeContext& c, std::span<TextNode* const> runs,
                           const Tree& tree) {
    TextNode& first = *runs.front();
    std::string joined;
    const std::string* text = &first.text;
    if (runs.size() > 1) {
      for (const TextNode* t : runs) joined += t->text;
      text = &joined;
    }
    if (InsideName(c) && ContinuesName(*text)) {
      return NodeError(tree, first, text::QuoteCut(*text, 32) + std::string(kContinuesName));
    }
    if (c.end_tag_open && ContinuesEndTag(*text)) {
      return NodeError(tree, first, text::QuoteCut(*text, 32) + std::string(kContinuesEndTag));
    }
    ScanResult r = ScanText(c, *text);
    if (r.context.state == S::kError) {
      if (r.failed_at != std::string_view::npos) {
        r.context.error_place = PlaceIn(tree, OffsetInRuns(runs, r.failed_at));
      }
      return std::move(r.context);
    }
    if (r.left_text_at != std::string_view::npos) {
      left_text_ = {tree.parse_name, tree.text, OffsetInRuns(runs, r.left_text_at)};
    }
    if (r.text != first.text) journal_.Put(st_.texts, &first, std::move(r.text));
    for (TextNode* later : runs.subspan(1)) {
      if (!later->text.empty()) journal_.Put(st_.texts, later, std::string());
    }
    return std::move(r.context);
  }

  EscapeContext EscapeAction(EscapeContext c, ActionNode& n, const Tree& tree) {
    PipeNode& pipe = *n.pipe;
    if (!pipe.decl.empty()) return c;  // a declaration or assignment prints nothing
    if (InsideName(c) && !MayCompleteName(c)) {
      return NodeError(tree, n, n.String() + std::string(kInsideName));
    }
    if (c.end_tag_open) return NodeError(tree, n, n.String() + std::string(kAfterEndTagStart));
    c = Nudge(c);
    const bool done = AlreadyEscaped(pipe);
    if (!done) {
      for (std::size_t i = 0; i < pipe.cmds.size(); ++i) {
        const auto b = PredefinedEscaper(*pipe.cmds[i]);
        if (!b) continue;
        if (i + 1 < pipe.cmds.size() ||
            (*b == Builtin::kHtml && c.state == S::kAttr && c.delim == Delim::kSpaceOrTagEnd)) {
          return NodeError(
              tree, n,
              "predefined escaper " + text::Quote(BuiltinName(*b)) + " disallowed in template");
        }
      }
    }
    ActionEdit edit;
    edit.srcdoc = c.srcdoc;
    const bool scheme_follows = c.state == S::kURL && c.scheme_open && SchemeFollows(next_text_);
    ActionSteps steps = StepsForAction(std::move(c), scheme_follows);
    if (!steps.refusal.empty()) return NodeError(tree, n, n.String() + std::string(steps.refusal));
    edit.steps = std::move(steps.steps);
    if (!done && !edit.steps.empty()) journal_.Put(st_.actions, &n, std::move(edit));
    return std::move(steps.after);
  }

  EscapeContext JoinExits(EscapeContext c0, const RangeFrame& frame) {
    for (const auto& e : frame.breaks) {
      c0 = Join(c0, e.context, *e.tree, *e.node, "range");
      if (c0.state == S::kError) {
        c0.error = "at range loop break: " + c0.error;
        return c0;
      }
    }
    for (const auto& e : frame.continues) {
      c0 = Join(c0, e.context, *e.tree, *e.node, "range");
      if (c0.state == S::kError) {
        c0.error = "at range loop continue: " + c0.error;
        return c0;
      }
    }
    return c0;
  }

  EscapeContext EscapeBranch(const EscapeContext& c, BranchNode& n, const Tree& tree,
                             std::string_view word) {
    EscapeContext c0;
    if (n.type == NodeType::kRange) {
      RangeFrame first;
      first.outer = range_;
      range_ = &first;
      c0 = EscapeList(c, n.list.get(), tree);
      if (c0.state != S::kError) c0 = JoinExits(c0, first);
      range_ = first.outer;
      if (c0.state == S::kError) return c0;
      // The body runs again from where it ended. When that is where it began, the second
      // reading is the first one over again.
      RangeFrame again;
      again.outer = range_;
      range_ = &again;
      EscapeContext c1 = c0 == c ? c0 : EscapeListTentatively(c0, n.list.get(), tree);
      c0 = Join(c0, c1, tree, n, "range");
      if (c0.state == S::kError) {
        range_ = again.outer;
        c0.error = "on range loop re-entry: " + c0.error;
        c0.error_line = Locate(*tree.text, n.pos).line;
        if (!c0.error_place) c0.error_place = PlaceIn(tree, n.pos);
        return c0;
      }
      c0 = JoinExits(c0, again);
      range_ = again.outer;
      if (c0.state == S::kError) return c0;
    } else {
      c0 = EscapeList(c, n.list.get(), tree);
    }
    const EscapeContext c1 = EscapeList(c, n.else_list.get(), tree);
    return Join(c0, c1, tree, n, word);
  }

  const FindTree& find_;
  PassState st_;
  Journal journal_;
  std::string_view next_text_;  // the text right after the action being escaped
  RangeFrame* range_ = nullptr;
  // The bodies being escaped inside each other, outermost first: whether a call met the
  // assumption made for the body's end context; and their places by copy name.
  std::vector<bool> escaping_;
  std::unordered_map<std::string, std::size_t> escaping_at_;
  // How many copies of each template are being escaped inside each other.
  std::unordered_map<std::string, int> copies_escaping_;
  int bodies_escaped_ = 0;
  SourcePlace left_text_;
};

}  // namespace

std::string CopyName(std::string_view name, const EscapeContext& c) {
  std::string s(name);
  // Inside svg or math, HTML text is foreign content, escaped in a copy of its own.
  if (c.state == S::kText && c.foreign_depth == 0) return s;
  s += kCopyMarker;
  s += StateWord(c.state);
  const auto add = [&](std::string_view word) {
    s += '_';
    s += word;
  };
  if (c.delim != Delim::kNone) add(DelimWord(c.delim));
  if (c.url_part != UrlPart::kNone) add(UrlPartWord(c.url_part));
  if (c.js_ctx != JsCtx::kRegexp) add(JsCtxWord(c.js_ctx));
  if (c.attr != AttrKind::kNone) add(AttrKindWord(c.attr));
  if (c.element != ElementKind::kNone) add(ElementKindWord(c.element));
  if (c.name_open) add("nameOpen");
  if (c.animation) add("animation");
  if (c.url_list) add("urlList");
  if (c.frame) add("frame");
  if (c.url_map) add("urlMap");
  if (c.type_seen) add("typeSeen");
  if (c.script_data) add("scriptData");
  if (c.foreign_depth > 0) add("foreign" + std::to_string(c.foreign_depth));
  if (c.js_either) add("jsEither");
  if (c.js_guessed) add("jsGuessed");
  if (c.regexp_shadow) {
    add("regexpShadow");
    if (c.shadow_class) add("shadowClass");
    if (c.shadow_escape) add("shadowEscape");
  }
  if (c.js_diverged) add("jsDiverged");
  if (c.js_dot) add("jsDot");
  if (c.opens_foreign) add("opensForeign");
  if (c.self_closing) add("selfClosing");
  if (c.foreign_content) add("foreignContent");
  if (c.foreign_markup) add("foreignMarkup");
  // At the start of a URL value its scheme is open and empty, and after what began its path
  // it is closed: those are the contexts named by the words above alone.
  const bool usual_scheme = c.scheme_open == (c.state == S::kURL && c.url_part == UrlPart::kNone) &&
                            !c.scheme_by_value && c.url_scheme.empty();
  if (!usual_scheme) {
    add(std::string(c.scheme_open ? "scheme" : "schemeClosed") +
        (c.scheme_by_value ? "ByValue" : "") + c.url_scheme);
  }
  if (c.script_url) add("scriptURL");
  if (c.data_url == 1) add("dataType");
  if (c.data_url == 2) add(IsDocumentDataURL(c) ? "dataDocument" : "dataBody");
  if (c.srcdoc) add("srcdoc");
  for (int depth : c.js_brace_depth) add("jsBraceDepth" + std::to_string(depth));
  return s;
}

Error EscapeTemplates(std::string_view name, const FindTree& find, const AddTree& add) {
  EscapeMemo memo;
  return EscapeTemplates(name, find, add, memo);
}

Error EscapeTemplates(std::string_view name, const FindTree& find, const AddTree& add,
                      EscapeMemo& memo) {
  Pass pass(find, memo);
  std::string dname;
  const EscapeContext end = pass.EscapeTree(EscapeContext{}, nullptr, nullptr, name, dname);
  // Everything after a plaintext start tag is text, to the end of the document.
  const bool ends_in_text =
      end.state == S::kText || (end.state == S::kRCDATA && end.element == ElementKind::kPlaintext);
  if (!ends_in_text) pass.RollBackAll();
  if (end.state == S::kError) {
    std::string msg = "pagetemplate:";
    if (!end.error_where.empty()) {
      msg += end.error_where;
    } else {
      msg += name;
      if (end.error_line != 0) {
        msg += ':';
        msg += std::to_string(end.error_line);
      }
    }
    msg += ": ";
    msg += end.error;
    return TemplateFailure(TemplateError::Stage::kEscape, std::move(msg), end.error,
                           end.error_place ? *end.error_place : SourcePlace{});
  }
  if (!ends_in_text) {
    std::string description = "ends in a non-text context: " + end.String();
    std::string msg = "pagetemplate:" + std::string(name) + ": " + description;
    const SourcePlace& left = pass.left_text();
    return TemplateFailure(TemplateError::Stage::kEscape, std::move(msg), std::move(description),
                           left, left.known() ? std::string(StateWord(end.state)) : std::string(),
                           left);
  }
  PassState& st = pass.state();
  for (auto& [node, text] : st.texts) node->text = std::move(text);
  for (auto& [node, target] : st.calls) node->name = target;
  for (auto& [node, edit] : st.actions) ApplySteps(*node->pipe, edit);
  for (auto& [copy_name, tree] : st.derived) add(std::move(*tree));
  return Error();
}

namespace {

// Lookup and insertion over a plain table of bodies, as the parser returns them.
FindTree FindIn(std::map<std::string, Tree, std::less<>>& trees) {
  return [&trees](std::string_view n) -> Tree* {
    const auto it = trees.find(n);
    return it == trees.end() ? nullptr : &it->second;
  };
}

AddTree AddTo(std::map<std::string, Tree, std::less<>>& trees) {
  return [&trees](Tree t) {
    std::string n = t.name;
    trees.emplace(std::move(n), std::move(t));
  };
}

}  // namespace

Error EscapeTemplates(std::string_view name, std::map<std::string, Tree, std::less<>>& trees,
                      EscapeMemo& memo) {
  return EscapeTemplates(name, FindIn(trees), AddTo(trees), memo);
}

Error EscapeTemplates(std::string_view name, std::map<std::string, Tree, std::less<>>& trees) {
  return EscapeTemplates(name, FindIn(trees), AddTo(trees));
}

}  // namespace vellum::pagetemplate
