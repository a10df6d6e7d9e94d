/*
 * Runs small templates through the parser and the executor and compares both the output and the
 * whole error text. Parsed ties the two together: it keeps the parsed trees, finds them by name
 * for template calls and runs the one called "t". Table tests cover values, functions, fields and
 * variables, and AddSteps edits the trees to imitate the contextual escaper. The later tests cover
 * the limits on call depth and on total size, and the sharing of one parsed file between threads.
 */
#include "pagetemplate/exec/executor.hpp"

#include <gtest/gtest.h>
#include <pthread.h>

#include <string>
#include <thread>
#include <vector>

#include "pagetemplate/exec/escape_functions.hpp"
#include "pagetemplate/syntax/parser.hpp"

namespace vellum::pagetemplate {
namespace {

// A parsed file whose templates call each other by name.
struct Parsed {
  ParseResult result;

  explicit Parsed(std::string_view text) : result(Parse("t", text)) {}

  BodyLookup Lookup() const {
    // The lambda holds this and returns pointers into result.trees, so the Parsed object must stay
    // in place, with its trees unchanged, for as long as the lookup is in use.
    return [this](std::string_view name) -> const Tree* {
      auto it = result.trees.find(name);
      return it == result.trees.end() ? nullptr : &it->second;
    };
  }

  // Output and error text of executing "t"; a parse failure shows as "parse: <error>".
  std::pair<std::string, std::string> Run(const Value& data) const {
    if (result.error) return {"", "parse: " + result.error.Text()};
    std::string out;
    // Text outside a define is stored under the name given to Parse, here "t". What was written
    // before a failure stays in out and is returned with the error.
    Error e = Execute(out, result.trees.at("t"), data, Lookup());
    return {out, e.Text()};
  }
};

struct Case {
  std::string_view text;
  std::string_view out;    // output written, also before an error
  std::string_view error;  // the whole error text, empty for success
};

// Each case runs with a Page as the dot, which prints as {} and counts as true.
void RunCases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    auto [out, error] = Parsed(c.text).Run(Value::Page());
    EXPECT_EQ(out, c.out) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// The error text of a failure at line 1, column `col`, while executing `name`.
std::string At(int col, std::string_view name, std::string_view element,
               std::string_view description) {
  // The column counts from 0 and from the start of the whole text, even inside a define: in
  // {{and}} the word starts at 2, and .X in "c" below is reported at 18.
  return "template: t:1:" + std::to_string(col) + ": executing \"" + std::string(name) + "\" at <" +
         std::string(element) + ">: " + std::string(description);
}

// Zero, the empty string, false and a zero byte count as false. A with that takes its else branch
// leaves the dot alone, hence B{}, and a variable declared in the condition is visible in the else
// branch too.
TEST(Execute, TruthAndBranches) {
  RunCases({
      {"{{if 0}}X{{else if \"\"}}Y{{else}}Z{{end}}", "Z", ""},
      {"{{if .}}X{{end}}", "X", ""},
      {"{{with .}}{{.}}{{end}}", "{}", ""},
      {"{{with 0}}A{{else}}B{{.}}{{end}}", "B{}", ""},
      {"{{if 0.0}}a{{else if 0i}}b{{else if false}}c{{else if 1.5}}d{{end}}", "d", ""},
      {"{{if \"x\"}}y{{end}}{{if (index \"\\x00\" 0)}}n{{end}}", "y", ""},
      {"{{with $v := \"a\"}}{{$v}}{{.}}{{end}}", "aa", ""},
      {"{{if $z := 0}}{{else}}{{$z}}{{end}}", "0", ""},
  });
}

// A float switches to exponent form at 1e+06, so 100000.0 prints in full. A character constant and
// an indexed byte print as numbers. The largest unsigned 64-bit number does not fit the signed
// int, while the smallest signed one does.
TEST(Execute, PrintingOfEveryKind) {
  RunCases({
      {"{{1e6}} {{100000.0}} {{0x10}} {{'a'}} {{1.5e-7}} {{0.0001}} {{3.0}} {{1_000}}",
       "1e+06 100000 16 97 1.5e-07 0.0001 3 1000", ""},
      {"{{1+2i}} {{2i}} {{true}} {{\"s\"}} {{`raw`}} {{.}} {{index \"abc\" 1}} {{0x1p4}}",
       "(1+2i) (0+2i) true s raw {} 98 16", ""},
      {"{{define \"n\"}}[{{.}}]{{end}}{{template \"n\"}}", "[<nil>]", ""},
      {"{{18446744073709551615}}", "",
       At(2, "t", "18446744073709551615", "18446744073709551615 overflows int")},
      {"{{-9223372036854775808}}", "-9223372036854775808", ""},
  });
}

// The functions and and or stop at the deciding argument: (index "abc" 9) would fail, yet after a
// 0 it is not evaluated. A piped value becomes the last argument, so 1 | and 2 means and 2 1 and
// yields 1. With more than two arguments eq asks whether the first equals one of the others.
// Integers compare across signedness, but an int and a float do not compare.
TEST(Execute, LogicAndComparison) {
  RunCases({
      {"{{and 0 (index \"abc\" 9)}} {{or 0 \"\" \"z\"}} {{and 1 2}} [{{or 0 \"\"}}]", "0 z 2 []",
       ""},
      {"{{1 | and 2}} {{0 | or \"\"}}", "1 0", ""},
      {"{{not 0}} {{not .}} {{not \"\"}}", "true false true", ""},
      {"{{and}}", "", At(2, "t", "and", "wrong number of args for and: want at least 1 got 0")},
      {"{{not 1 2}}", "", At(2, "t", "not 1 2", "wrong number of args for not: want 1 got 2")},
      {"{{eq 2 1 2}} {{eq \"a\" \"a\"}} {{eq (index \"a\" 0) 97}} {{eq . .}} {{eq 1+2i 1+2i}}",
       "true true true true true", ""},
      {"{{eq true false}} {{eq 1.5 1.5}} {{eq nil nil}} {{eq . nil}}", "false true true false", ""},
      {"{{eq 1 1.0}}", "",
       At(2, "t", "eq 1 1.0", "error calling eq: incompatible types for comparison")},
      {"{{eq . 1}}", "",
       At(2, "t", "eq . 1", "error calling eq: incompatible types for comparison")},
      {"{{eq 1}}", "", At(2, "t", "eq 1", "error calling eq: missing argument for comparison")},
      {"{{ne 1 2}} {{ne \"a\" \"a\"}}", "true false", ""},
      {"{{ne \"a\" 1}}", "",
       At(2, "t", "ne \"a\" 1", "error calling ne: incompatible types for comparison")},
      {"{{ne 1 2 3}}", "", At(2, "t", "ne 1 2 3", "wrong number of args for ne: want 2 got 3")},
      {"{{lt \"a\" \"b\"}} {{lt 1.5 2.5}} {{lt (index \"a\" 0) 98}} {{lt -1 (index \"a\" 0)}}",
       "true true true true", ""},
      {"{{lt true false}}", "",
       At(2, "t", "lt true false", "error calling lt: invalid type for comparison")},
      {"{{lt 1i 2i}}", "", At(2, "t", "lt 1i 2i", "error calling lt: invalid type for comparison")},
      {"{{lt 1 2.0}}", "",
       At(2, "t", "lt 1 2.0", "error calling lt: incompatible types for comparison")},
      {"{{le 2 2}} {{gt 3 2}} {{ge 1 2}} {{gt \"b\" \"a\"}} {{le 3 2}}",
       "true true false true false", ""},
      {"{{le . 1}}", "", At(2, "t", "le . 1", "error calling le: invalid type for comparison")},
      {"{{ge 1 \"a\"}}", "",
       At(2, "t", "ge 1 \"a\"", "error calling ge: incompatible types for comparison")},
  });
}

// Lengths and indexes count bytes, so the two-byte é has length 2. A slice may start at the very
// end, where slice "abc" 3 is empty, while index "abc" 3 fails. The print function puts a space
// only between two non-strings, println between all operands. A literal of the wrong kind, as in
// printf 1, gets a different message from a value such as the dot, whose type is named.
TEST(Execute, StringFunctions) {
  RunCases({
      {"{{len \"\xC3\xA9\"}} {{\"abc\" | len}}", "2 3", ""},
      {"{{len 3}}", "", At(2, "t", "len 3", "error calling len: len of type int")},
      {"{{len .}}", "", At(2, "t", "len .", "error calling len: len of type main.Page")},
      {"{{len nil}}", "", At(2, "t", "len nil", "error calling len: len of nil pointer")},
      {"{{index \"abc\"}} {{index \"abc\" 2}} {{index \"abc\" (index \"\\x01\" 0)}}", "abc 99 98",
       ""},
      {"{{index \"abc\" 9}}", "",
       At(2, "t", "index \"abc\" 9", "error calling index: index out of range: 9")},
      {"{{index \"abc\" 3}}", "",
       At(2, "t", "index \"abc\" 3", "error calling index: index out of range: 3")},
      {"{{index \"abc\" -1}}", "",
       At(2, "t", "index \"abc\" -1", "error calling index: index out of range: -1")},
      {"{{index . 1}}", "",
       At(2, "t", "index . 1", "error calling index: can't index item of type main.Page")},
      {"{{index \"abc\" 1 0}}", "",
       At(2, "t", "index \"abc\" 1 0", "error calling index: can't index item of type uint8")},
      {"{{index \"abc\" \"x\"}}", "",
       At(2, "t", "index \"abc\" \"x\"",
          "error calling index: cannot index slice/array with type string")},
      {"{{index \"abc\" nil}}", "",
       At(2, "t", "index \"abc\" nil", "error calling index: cannot index slice/array with nil")},
      {"{{index nil 1}}", "",
       At(2, "t", "index nil 1", "error calling index: index of untyped nil")},
      {"{{slice \"abcdef\" 1 3}} {{slice \"abc\"}} {{slice \"abc\" 1}} [{{slice \"abc\" 3}}]",
       "bc abc bc []", ""},
      {"{{slice \"abc\" 1 2 3}}", "",
       At(2, "t", "slice \"abc\" 1 2 3", "error calling slice: cannot 3-index slice a string")},
      {"{{slice \"abc\" 1 2 3 4}}", "",
       At(2, "t", "slice \"abc\" 1 2 3 4", "error calling slice: too many slice indexes: 4")},
      {"{{slice \"abc\" 2 1}}", "",
       At(2, "t", "slice \"abc\" 2 1", "error calling slice: invalid slice index: 2 > 1")},
      {"{{slice \"abc\" 4}}", "",
       At(2, "t", "slice \"abc\" 4", "error calling slice: index out of range: 4")},
      {"{{slice 1 0}}", "",
       At(2, "t", "slice 1 0", "error calling slice: can't slice item of type int")},
      {"{{slice nil}}", "", At(2, "t", "slice nil", "error calling slice: slice of untyped nil")},
      {"{{print 1 2}}|{{print \"a\" \"b\"}}|{{print 1 \"a\"}}|{{println 1}}|{{println \"a\" 1}}|"
       "{{print}}",
       "1 2|ab|1a|1\n|a 1\n|", ""},
      {"{{printf \"%d-%s\" 1 \"a\"}} {{printf \"%5.2f|%x|%q\" 3.14159 255 \"a\"}} {{1 | printf "
       "\"%d-%d\" 2}}",
       "1-a  3.14|ff|\"a\" 2-1", ""},
      {"{{\"%d\" | printf}} {{printf \"%d %d\" 1}} {{printf \"x\" 1}}",
       "%!d(MISSING) 1 %!d(MISSING) x%!(EXTRA int=1)", ""},
      {"{{printf 1}}", "", At(2, "t", "printf 1", "expected string; found 1")},
      {"{{printf .}}", "",
       At(2, "t", "printf .", "wrong type for value; expected string; got main.Page")},
      {"{{printf}}", "",
       At(2, "t", "printf", "wrong number of args for printf: want at least 1 got 0")},
      {"{{html \"<a href='x'>&\\\"\\x00</a>\"}} {{html 1 2}} {{html}}",
       "&lt;a href=&#39;x&#39;&gt;&amp;&#34;\xEF\xBF\xBD&lt;/a&gt; 1 2 ", ""},
      {"{{js \"a'b\\\"c\\\\<>&=\\n\\u2028\xC3\xA9\"}}",
       "a\\'b\\\"c\\\\\\u003C\\u003E\\u0026\\u003D\\u000A\\u2028\xC3\xA9", ""},
      {"{{urlquery \"a b&c/\xC3\xA9~\"}} {{urlquery 1 2}}", "a+b%26c%2F%C3%A9~ 1+2", ""},
      {"{{call 1}}", "", At(2, "t", "call 1", "error calling call: non-function of type int")},
      {"{{call nil}}", "", At(2, "t", "call nil", "error calling call: call of nil")},
      {"{{call}}", "", At(2, "t", "call", "wrong number of args for call: want at least 1 got 0")},
  });
}

// Text before a failing command is kept: ab{{nil}}cd leaves ab. A piped value counts as an
// argument, so "x" | not 1 has two. Ranging over nil is no error and takes the else branch; the
// call without an argument supplies that nil.
TEST(Execute, CommandsAndFields) {
  RunCases({
      {"ab{{nil}}cd", "ab", At(4, "t", "nil", "nil is not a command")},
      {"{{\"a\" \"b\"}}", "", At(2, "t", "\"a\"", "can't give argument to non-function \"a\"")},
      {"{{$x := 1}}{{\"v\" | $x}}", "",
       At(19, "t", "$x", "can't give argument to non-function $x")},
      {"ab{{.Title}}cd", "ab",
       At(4, "t", ".Title", "can't evaluate field Title in type main.Page")},
      {"{{$.A.B}}", "", At(2, "t", "$.A.B", "can't evaluate field A in type main.Page")},
      {"{{$x := 1}}{{$x.F}}", "", At(13, "t", "$x.F", "can't evaluate field F in type int")},
      {"{{(\"x\").Y}}", "", At(2, "t", "(\"x\").Y", "can't evaluate field Y in type string")},
      {"{{print (len \"ab\") (index \"ab\" 0)}}", "2 97", ""},
      {"{{\"x\" | not 1}}", "", At(8, "t", "not 1", "wrong number of args for not: want 1 got 2")},
      {"{{range .}}x{{end}}", "", At(8, "t", ".", "range can't iterate over {}")},
      {"{{range \"abc\"}}x{{end}}", "", At(8, "t", "\"abc\"", "range can't iterate over abc")},
      {"{{define \"r\"}}{{range .}}{{break}}{{else}}none{{end}}{{end}}{{template \"r\"}}", "none",
       ""},
  });
}

// Inside a block := makes a new variable that ends with the block, while = changes the outer one:
// the outputs 21 and 2 show the difference. In a called template $ is the argument of the call,
// not the caller's $.
TEST(Execute, VariablesAndCalls) {
  RunCases({
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "2", ""},
      {"{{$x := 1}}{{if true}}{{$x := 2}}{{$x}}{{end}}{{$x}}", "21", ""},
      {"{{$x := 1}}{{if true}}{{$x = 2}}{{end}}{{$x}}", "2", ""},
      {"{{$}} {{$x := \"a\"}}{{with 3}}{{$x}}{{$}}{{.}}{{end}}", "{} a{}3", ""},
      {"{{define \"c\"}}{{$}}|{{.}}{{end}}{{$x := 5}}{{template \"c\" $x}}", "5|5", ""},
      {"{{define \"c\"}}{{$}}{{end}}{{template \"c\" $}}{{with 1}}{{template \"c\" $}}{{end}}",
       "{}{}", ""},
      {"{{define \"c\"}}[{{.}}]{{end}}{{template \"c\"}}{{template \"c\" \"v\"}}", "[<nil>][v]",
       ""},
      {"{{define \"c\"}}in{{.X}}{{end}}a{{template \"c\" .}}b", "ain",
       At(18, "c", ".X", "can't evaluate field X in type main.Page")},
  });
}

// Appends the escaping steps `ids` to every output pipeline of `list`, as the contextual
// escaper does.
void AddSteps(ListNode& list, const std::vector<EscaperId>& ids) {
  for (NodePtr& n : list.nodes) {
    // Only the bodies of if and with are entered. A called template is a tree of its own, so the
    // caller has to pass that tree as well.
    if (n->type == NodeType::kIf || n->type == NodeType::kWith) {
      auto& b = static_cast<BranchNode&>(*n);
      AddSteps(*b.list, ids);
      if (b.else_list) AddSteps(*b.else_list, ids);
    }
    // A pipeline that declares or sets a variable prints nothing; a step added there would change
    // the stored value instead.
    if (n->type != NodeType::kAction || !n->As<ActionNode>().pipe->decl.empty()) continue;
    for (EscaperId id : ids) {
      auto cmd = std::make_unique<CommandNode>(n->pos);
      auto ident = std::make_unique<IdentifierNode>(n->pos, std::string(EscaperName(id)));
      ident->function = static_cast<int>(id);
      cmd->args.push_back(std::move(ident));
      // Each added command receives the result of the one before it, so the order of ids is the
      // order of escaping.
      n->As<ActionNode>().pipe->cmds.push_back(std::move(cmd));
    }
  }
}

TEST(Execute, EscapingStepsRunAsFunctions) {
  struct StepCase {
    std::string_view text;
    std::vector<EscaperId> steps;
    std::string_view out;
  };
  // For "/a b" the filter passes the text, the normaliser makes /a%20b and the attribute step
  // finds nothing to change. Nil prints as <nil> without steps, but an escaper drops it, hence [].
  // The result of print "a" 1 is a string, so the script step puts it in quotes.
  const StepCase cases[] = {
      {"{{\"<a+b>\"}}|{{printf \"%s&\" \"'\"}}|{{.}}|{{1e6}}",
       {EscaperId::kHTMLEscape},
       "&lt;a&#43;b&gt;|&#39;&amp;|{}|1e&#43;06"},
      {"{{define \"n\"}}[{{.}}]{{end}}{{template \"n\"}}", {EscaperId::kHTMLEscape}, "[]"},
      {"{{42}}|{{\"x\"}}|{{print \"a\" 1}}", {EscaperId::kJSValEscape}, " 42 |\"x\"|\"a1\""},
      {"{{\"/a b\"}}|{{\"javascript:x\"}}",
       {EscaperId::kURLFilter, EscaperId::kURLNormalise, EscaperId::kAttrEscape},
       "/a%20b|#vellumFiltered"},
  };
  for (const auto& c : cases) {
    Parsed p(c.text);
    ASSERT_FALSE(p.result.error) << p.result.error.Text();
    for (auto& [name, tree] : p.result.trees) AddSteps(*tree.root, c.steps);
    auto [out, error] = p.Run(Value::Page());
    EXPECT_EQ(out, c.out) << c.text;
    EXPECT_EQ(error, "") << c.text;
  }
}

// Runs `f` on a thread with the stack size that the server gives its workers.
void OnLargeStack(void (*f)(void*), void* arg) {
  struct Call {
    void (*f)(void*);
    // The new thread reads this struct from the caller's stack, which is sound because the join
    // below comes before the return.
    void* arg;
  } call{f, arg};
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 512 << 20 is 512 MiB; size_t keeps the arithmetic out of int.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, std::size_t{512} << 20), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attr,
                [](void* p) -> void* {
                  auto* c = static_cast<Call*>(p);
                  c->f(c->arg);
                  return nullptr;
                },
                &call),
            0);
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
}

constexpr std::string_view kEndless =
    "{{define \"r\"}}x{{if 1}}{{template \"r\" .}}{{end}}{{end}}"
    "{{template \"r\" .}}";

void CheckEndlessRecursion(void*) {
  auto [out, error] = Parsed(kEndless).Run(Value::Page());
  // Each level writes one x before it calls the next, so the length of the output is the number of
  // levels that ran. The call that would go one deeper fails, and the error points into "r".
  EXPECT_EQ(out, std::string(kMaxTemplateDepth, 'x'));
  EXPECT_EQ(error, At(25, "r", "{{template \"r\" .}}", "exceeded maximum template depth (100000)"));
}

TEST(Execute, EndlessRecursionEndsAtTheDepthLimit) {
  OnLargeStack(&CheckEndlessRecursion, nullptr);
  // A small stack (this test thread's) gets the same result, not a crash.
  CheckEndlessRecursion(nullptr);
}

void CheckGrowingValues(void*) {
  const std::string limit = "exceeded maximum output and value size (67108864 bytes)";
  // The dot grows sixfold with every call: the size limit ends it long before the depth.
  auto [out, error] =
      Parsed("{{define \"u\"}}{{template \"u\" (html nil .)}}{{end}}{{template \"u\" \"&\"}}")
          .Run(Value::Page());
  // Neither template writes any text, so this shows that computed values count towards the limit,
  // not just output.
  EXPECT_EQ(error, At(30, "u", "html nil .", limit));
  // Text written by every level adds up too.
  std::string text = "{{define \"u\"}}" + std::string(1000, 'x') + "{{template \"u\"}}{{end}}";
  text += "{{template \"u\"}}";
  std::tie(out, error) = Parsed(text).Run(Value::Page());
  EXPECT_EQ(error, At(1016, "u", "{{template \"u\"}}", limit));
  // The limit is checked after a piece is written: 67108864 / 1000 * 1000 + 1000 is 67109000, so
  // the last piece goes 136 bytes over, and the next call reports the error.
  EXPECT_EQ(out.size(), kMaxExecutionBytes / 1000 * 1000 + 1000);
  // Copies of a long value share its bytes: a megabyte passed down 100000 levels is fine.
  std::tie(out, error) = Parsed(
                             "{{define \"u\"}}{{$x := .}}{{template \"u\" $x}}{{end}}"
                             "{{template \"u\" (printf \"%1000000s\" \"\")}}")
                             .Run(Value::Page());
  // If each level were charged for its own copy, the size limit would strike after about 67
  // levels, so reaching the depth error proves the sharing.
  EXPECT_TRUE(error.ends_with("exceeded maximum template depth (100000)")) << error;
}

TEST(Execute, OutputAndValuesHaveASizeLimit) { OnLargeStack(&CheckGrowingValues, nullptr); }

TEST(Execute, BoundedRecursionBelowTheLimitSucceeds) {
  // Each level calls the next with one character fewer: 200 levels.
  Parsed p(
      "{{define \"down\"}}{{if .}}{{len .}},{{template \"down\" (slice . 1)}}{{end}}{{end}}"
      "{{template \"down\" (printf \"%200s\" \"\")}}");
  auto [out, error] = p.Run(Value::Page());
  EXPECT_EQ(error, "");
  // Each level prints its length and passes on slice . 1; the empty string is false and ends the
  // recursion after "1,".
  EXPECT_TRUE(out.starts_with("200,199,")) << out.substr(0, 20);
  EXPECT_TRUE(out.ends_with(",2,1,"));
}

TEST(Execute, OneBodyFromManyThreads) {
  Parsed p(
      "{{define \"item\"}}<li>{{.}}</li>{{end}}<ul>{{$n := 3}}{{template \"item\" $n}}"
      "{{template \"item\" (printf \"%05.1f\" 2.5)}}{{with $s := \"abc\"}}{{template \"item\" "
      "(index $s 1)}}{{end}}</ul>");
  const std::string want = "<ul><li>3</li><li>002.5</li><li>98</li></ul>";
  // One run on this thread comes first, so that an ordinary failure stops the test before any
  // thread starts.
  ASSERT_EQ(p.Run(Value::Page()).first, want);
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and the vector is not resized, so no lock is needed.
  std::vector<int> mismatches(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&p, &want, &mismatches, t] {
      for (int i = 0; i < 500; ++i) {
        auto [out, error] = p.Run(Value::Page());
        // Counting gives one failure message per thread instead of up to 500.
        if (out != want || !error.empty()) ++mismatches[t];
      }
    });
  }
  // The join must precede the reads below, and the threads hold references to locals of this test.
  for (auto& th : threads) th.join();
  for (int t = 0; t < 8; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

TEST(Execute, EmptyTreeHasNoCurrentElement) {
  Tree empty;
  empty.name = "e";
  empty.parse_name = "e";
  empty.text = std::make_shared<const std::string>();
  std::string out;
  // The tree has no root, so the error comes before any node is reached: it carries neither line
  // nor column, and the null lookup is not needed.
  Error e = Execute(out, empty, Value::Page(), nullptr);
  EXPECT_EQ(e.Text(), "template: e: \"e\" is an incomplete or empty template");
}

}  // namespace
}  // namespace vellum::pagetemplate
