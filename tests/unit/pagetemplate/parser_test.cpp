/*
 * Feeds template text to Parse and checks the trees or the error that come back. The table tests
 * go through Outcome, which folds a whole result into one string, so a row can expect either
 * rebuilt templates or an error message. Later tests walk the nodes themselves for what printing
 * does not show: source offsets, resolved builtins, decoded constants and the independence of
 * clones. Many of them use First to reach the first node of a named tree.
 */
#include "pagetemplate/syntax/parser.hpp"

#include <gtest/gtest.h>

#include "support/exact_copy.hpp"

#include <string>

namespace vellum::pagetemplate {
namespace {

// "name=[rebuilt body]" per tree, in name order, or the error's text.
std::string Outcome(std::string_view text) {
  // Declared before the result, so it is destroyed after it and the viewed text stays alive while
  // the trees are printed.
  const ExactCopy copy(text);
  ParseResult r = Parse("t.html", copy.view());
  // An error hides the trees, so a failing row shows only the message.
  if (r.error) return r.error.Text();
  std::string out;
  for (const auto& [name, tree] : r.trees) {
    if (!out.empty()) out += " ; ";
    // String() rebuilds the source from the nodes, so spacing inside actions is normalized: "{{.
    // |  printf" comes back as "{{. | printf". An empty template still has a tree and shows as
    // "t.html=[]".
    out += name + "=[" + tree.root->String() + "]";
  }
  return out;
}

struct Case {
  std::string_view text;
  std::string_view want;
};

// Takes a pointer range so that tables of different lengths share one loop. EXPECT_EQ lets the
// remaining rows run after a mismatch.
void Check(const Case* begin, const Case* end) {
  for (const Case* c = begin; c != end; ++c) EXPECT_EQ(Outcome(c->text), c->want) << c->text;
}

TEST(Parse, ActionsAndText) {
  const Case kCases[] = {
      {"", "t.html=[]"},
      {"just text\n", "t.html=[just text\n]"},
      {"a\n{{- /* c */ -}}\nb", "t.html=[ab]"},
      {"{{-3}}", "t.html=[{{-3}}]"},
      {"{{.Title}} {{.A.B}} {{$}} {{$.A}} {{.}}",
       "t.html=[{{.Title}} {{.A.B}} {{$}} {{$.A}} {{.}}]"},
      {"{{ nil }}{{true}}{{false}}{{'a'}}{{1.5e3}}{{0x1F}}{{1+2i}}",
       "t.html=[{{nil}}{{true}}{{false}}{{'a'}}{{1.5e3}}{{0x1F}}{{1+2i}}]"},
      {"{{\"a\" \"b\"}}{{`raw`}}", "t.html=[{{\"a\" \"b\"}}{{`raw`}}]"},
      {"{{index \"abc\" 9}}", "t.html=[{{index \"abc\" 9}}]"},
      {"{{.  |  printf \"%s\"|html}}", "t.html=[{{. | printf \"%s\" | html}}]"},
      {"{{(len .).X}} {{(.)}} {{len (print 1 (print 2))}}",
       "t.html=[{{(len .).X}} {{(.)}} {{len (print 1 (print 2))}}]"},
      {"{{len.X}}", "t.html=[{{len.X}}]"},
      {"{{$x := 1}}{{$x = 2}}{{$x}}", "t.html=[{{$x := 1}}{{$x = 2}}{{$x}}]"},
      {"{{$x := 1 | print}}{{($y := 2)}}{{$y}}", "t.html=[{{$x := 1 | print}}{{($y := 2)}}{{$y}}]"},
      {"{{.Method 1 $ .}}", "t.html=[{{.Method 1 $ .}}]"},
      {"{{and 1 2}}{{or 1}}{{not 0}}{{len 1}}{{slice 1}}{{eq 1 2}}{{ne 1 2}}{{lt 1 2}}"
       "{{le 1 2}}{{gt 1 2}}{{ge 1 2}}{{println}}{{js 1}}{{urlquery 1}}{{call 1}}",
       "t.html=[{{and 1 2}}{{or 1}}{{not 0}}{{len 1}}{{slice 1}}{{eq 1 2}}{{ne 1 2}}{{lt 1 2}}"
       "{{le 1 2}}{{gt 1 2}}{{ge 1 2}}{{println}}{{js 1}}{{urlquery 1}}{{call 1}}]"},
  };
  Check(std::begin(kCases), std::end(kCases));
}

TEST(Parse, ControlStructures) {
  // An "else if" becomes an if nested in the else list, so each one adds an {{end}} to the output:
  // the chain of three conditions prints three of them. A define moves its body into a tree of its
  // own and leaves nothing behind, while a block leaves a {{template}} call in its place. Template
  // names print in double quotes even when written with backquotes. In the row that defines
  // "t.html", the rest of the file is blank, so the defined body wins over it.
  const Case kCases[] = {
      {"{{if .}}x{{end}}", "t.html=[{{if .}}x{{end}}]"},
      {"{{if .}}x{{else}}y{{end}}", "t.html=[{{if .}}x{{else}}y{{end}}]"},
      {"{{if 0}}X{{else if \"\"}}Y{{else}}Z{{end}}",
       "t.html=[{{if 0}}X{{else}}{{if \"\"}}Y{{else}}Z{{end}}{{end}}]"},
      {"{{if 1}}a{{else if 2}}b{{else if 3}}c{{end}}",
       "t.html=[{{if 1}}a{{else}}{{if 2}}b{{else}}{{if 3}}c{{end}}{{end}}{{end}}]"},
      {"{{range .}}{{.}}{{else}}none{{end}}", "t.html=[{{range .}}{{.}}{{else}}none{{end}}]"},
      {"{{range $e := .}}{{$e}}{{end}}", "t.html=[{{range $e := .}}{{$e}}{{end}}]"},
      {"{{range $i, $e := .}}{{$i}}{{$e}}{{end}}",
       "t.html=[{{range $i, $e := .}}{{$i}}{{$e}}{{end}}]"},
      {"{{range .}}{{if .}}{{break}}{{end}}{{continue}}{{end}}",
       "t.html=[{{range .}}{{if .}}{{break}}{{end}}{{continue}}{{end}}]"},
      {"{{with .}}{{.}}{{end}}", "t.html=[{{with .}}{{.}}{{end}}]"},
      {"{{with $x := .}}{{$x}}{{else}}{{.}}{{end}}",
       "t.html=[{{with $x := .}}{{$x}}{{else}}{{.}}{{end}}]"},
      {"{{with .}}a{{else if 0}}b{{end}}", "t.html=[{{with .}}a{{else}}{{if 0}}b{{end}}{{end}}]"},
      {"{{if $x := 1}}{{$x}}{{else}}{{$x}}{{end}}",
       "t.html=[{{if $x := 1}}{{$x}}{{else}}{{$x}}{{end}}]"},
      {"{{template \"a\"}}{{template `b` .X}}", "t.html=[{{template \"a\"}}{{template \"b\" .X}}]"},
      {"{{define \"a\"}}A{{end}}{{define `b`}}B{{end}}c", "a=[A] ; b=[B] ; t.html=[c]"},
      {"{{define \"a\"}}{{$}}{{end}}", "a=[{{$}}] ; t.html=[]"},
      {"{{block \"b\" .}}x{{.}}{{end}}", "b=[x{{.}}] ; t.html=[{{template \"b\" .}}]"},
      {"{{range .}}{{block \"b\" .}}y{{end}}{{end}}",
       "b=[y] ; t.html=[{{range .}}{{template \"b\" .}}{{end}}]"},
      // Empty bodies (white space, comments) never clash with another body of the name.
      {"{{define \"a\"}} {{end}}{{define \"a\"}}x{{end}}", "a=[x] ; t.html=[]"},
      {"{{define \"a\"}}x{{end}}{{define \"a\"}}\n{{/* c */}}\xE3\x80\x80{{end}}",
       "a=[x] ; t.html=[]"},
      {"{{define \"t.html\"}}x{{end}}\n  \n", "t.html=[x]"},
      {"{{if 1}}{{with 2}}{{range 3}}{{end}}{{end}}{{end}}",
       "t.html=[{{if 1}}{{with 2}}{{range 3}}{{end}}{{end}}{{end}}]"},
  };
  Check(std::begin(kCases), std::end(kCases));
}

TEST(Parse, Errors) {
  const Case kCases[] = {
      // Lexical errors report their own description.
      {"{{/* c */ }}", "template: t.html:1: comment ends before closing delimiter"},
      {"x\n{{/* c", "template: t.html:2: unclosed comment"},
      {"{{.X", "template: t.html:1: unclosed action"},
      {"{{\"abc}}", "template: t.html:1: unterminated quoted string"},
      {"{{`abc}}", "template: t.html:1: unterminated raw quoted string"},
      {"{{'a}}", "template: t.html:1: unterminated character constant"},
      {"{{'ab'}}", "template: t.html:1: malformed character constant: 'ab'"},
      {"{{'\\q'}}", "template: t.html:1: malformed character constant: '\\q'"},
      {"{{''}}", "template: t.html:1: malformed character constant: ''"},
      {"{{'\\400'}}", "template: t.html:1: malformed character constant: '\\400'"},
      {"{{\"\\q\"}}", "template: t.html:1: invalid syntax"},
      {"{{\"\\'\"}}", "template: t.html:1: invalid syntax"},
      {"{{\"\\ud800\"}}", "template: t.html:1: invalid syntax"},
      {"{{\"\\400\"}}", "template: t.html:1: invalid syntax"},
      {"{{$x := 1}}{{$x : 1}}", "template: t.html:1: expected :="},
      {"{{)}}", "template: t.html:1: unexpected right paren"},
      {"{{(1}}", "template: t.html:1: unclosed left paren"},
      {"{{\xE2\x82\xAC}}",
       "template: t.html:1: unrecognized character in action: U+20AC '\xE2\x82\xAC'"},
      {"{{.x}y}}", "template: t.html:1: bad character U+007D '}'"},
      {"{{1x}}", "template: t.html:1: bad number syntax: \"1x\""},
      {"{{1e400}}", "template: t.html:1: illegal number syntax: \"1e400\""},
      {"{{0x1.8}}", "template: t.html:1: illegal number syntax: \"0x1.8\""},
      {"{{+}}", "template: t.html:1: illegal number syntax: \"+\""},
      {"{{08}}", "template: t.html:1: illegal number syntax: \"08\""},
      {"{{1__0}}", "template: t.html:1: illegal number syntax: \"1__0\""},
      {"{{18446744073709551616}}",
       "template: t.html:1: integer overflow: \"18446744073709551616\""},
      {"{{-9223372036854775809}}",
       "template: t.html:1: integer overflow: \"-9223372036854775809\""},
      {"{{0x1_0000_0000_0000_0000}}",
       "template: t.html:1: integer overflow: \"0x1_0000_0000_0000_0000\""},
      // Structure.
      {"{{end}}", "template: t.html:1: unexpected {{end}}"},
      {"a{{else}}", "template: t.html:1: unexpected {{else}}"},
      {"{{if .}}\n\nx", "template: t.html:3: unexpected EOF"},
      {"{{define \"a\"}}x", "template: t.html:1: unexpected EOF"},
      {"{{if}}{{end}}", "template: t.html:1: missing value for if"},
      {"{{range}}{{end}}", "template: t.html:1: missing value for range"},
      {"{{with }}{{end}}", "template: t.html:1: missing value for with"},
      {"{{block \"b\"}}{{end}}", "template: t.html:1: missing value for block clause"},
      {"{{}}", "template: t.html:1: missing value for command"},
      {"{{$x := }}", "template: t.html:1: missing value for command"},
      {"{{print ()}}", "template: t.html:1: missing value for parenthesized pipeline"},
      {"{{if .}}X{{else with .}}Y{{end}}", "template: t.html:1: unexpected <with> in else"},
      {"{{if .}}{{else}}{{else}}{{end}}", "template: t.html:1: expected end; found {{else}}"},
      {"{{range .}}{{else if .}}{{end}}", "template: t.html:1: unexpected <if> in input"},
      {"{{if .}}{{define \"a\"}}x{{end}}{{end}}",
       "template: t.html:1: unexpected <define> in command"},
      {"{{define 1}}{{end}}", "template: t.html:1: unexpected \"1\" in define clause"},
      {"{{define \"abcdefghijklmnop\" \"abcdefghijklmnop\"}}{{end}}",
       "template: t.html:1: unexpected \"\\\"abcdefghi\"... in define clause"},
      {"{{define \"a\"}}x{{else}}y{{end}}",
       "template: t.html:1: unexpected {{else}} in define clause"},
      {"{{block \"b\" .}}x{{else}}{{end}}",
       "template: t.html:1: unexpected {{else}} in block clause"},
      {"{{template .}}", "template: t.html:1: unexpected <.> in template clause"},
      {"{{template \"a\" | }}", "template: t.html:1: unexpected \"|\" in template clause"},
      {"{{block nil .}}{{end}}", "template: t.html:1: unexpected <nil> in block clause"},
      {"{{end 1}}", "template: t.html:1: unexpected \"1\" in end"},
      {"{{if .}}{{else 1}}{{end}}", "template: t.html:1: unexpected \"1\" in else"},
      {"{{if 1 =}}{{end}}", "template: t.html:1: unexpected \"=\" in operand"},
      {"{{. ,}}", "template: t.html:1: unexpected \",\" in operand"},
      {"{{if | .}}{{end}}", "template: t.html:1: unexpected \"|\" in if"},
      {"{{print . .Z) }}", "template: t.html:1: unexpected right paren"},
      {"{{.|}}", "template: t.html:1: empty command"},
      {"{{. | | print}}", "template: t.html:1: empty command"},
      {"{{\"a\" | \"b\"}}", "template: t.html:1: non executable command in pipeline stage 2"},
      {"{{print | . }}", "template: t.html:1: non executable command in pipeline stage 2"},
      {"{{print | print | nil}}", "template: t.html:1: non executable command in pipeline stage 3"},
      {"{{\"a\".X}}", "template: t.html:1: unexpected . after term \"\\\"a\\\"\""},
      {"{{1.X}}", "template: t.html:1: bad number syntax: \"1.X\""},
      {"{{nil.X}}", "template: t.html:1: unexpected . after term \"nil\""},
      {"{{foo}}", "template: t.html:1: function \"foo\" not defined"},
      {"{{range .}}{{break 1}}{{end}}", "template: t.html:1: unexpected \"1\" in {{break}}"},
      // Variables and scopes.
      {"{{with $x := \"a\"}}{{$x}}{{end}}{{$x}}", "template: t.html:1: undefined variable \"$x\""},
      {"{{$x := 1}}{{define \"a\"}}{{$x}}{{end}}", "template: t.html:1: undefined variable \"$x\""},
      {"{{$y = 2}}", "template: t.html:1: undefined variable \"$y\""},
      {"{{range $a, $b, $c := .}}{{end}}", "template: t.html:1: too many declarations in range"},
      {"{{range $a, 3}}{{end}}", "template: t.html:1: range can only initialize variables"},
      {"{{$a, $b := 1}}", "template: t.html:1: too many declarations in command"},
      {"{{if $a, $b := 1}}{{end}}", "template: t.html:1: too many declarations in if"},
      {"{{break}}", "template: t.html:1: {{break}} outside {{range}}"},
      {"{{continue}}", "template: t.html:1: {{continue}} outside {{range}}"},
      {"{{range .}}{{else}}{{break}}{{end}}", "template: t.html:1: {{break}} outside {{range}}"},
      {"{{range .}}{{define \"a\"}}{{end}}{{end}}",
       "template: t.html:1: unexpected <define> in command"},
      {"{{range .}}{{block \"b\" .}}{{continue}}{{end}}{{end}}",
       "template: t.html:1: {{continue}} outside {{range}}"},
      // One non-empty body per name and file.
      {"{{define \"a\"}}x{{end}}\n{{define \"a\"}}\ny\n{{end}}",
       "template: t.html:4: template: multiple definition of template \"a\""},
      {"{{define \"t.html\"}}x{{end}}\ny\n\n",
       "template: t.html:4: template: multiple definition "
       "of template \"t.html\""},
      {"{{block \"b\" .}}x{{end}}{{define \"b\"}}y{{end}}",
       "template: t.html:1: template: multiple definition of template \"b\""},
  };
  Check(std::begin(kCases), std::end(kCases));
}

TEST(Parse, LinesOfErrorsAcrossMultiLineActionsAndRawStrings) {
  const Case kCases[] = {
      {"{{.\n\n", "template: t.html:3: unclosed action started at t.html:1"},
      {"a\n{{ \n\"abc\n}}",
       "template: t.html:3: unterminated quoted string in action started at "
       "t.html:2"},
      {"{{`a\nb\nc`}}{{foo}}", "template: t.html:3: function \"foo\" not defined"},
      {"{{if\n.\n}}\n{{end}}\n{{bar}}", "template: t.html:5: function \"bar\" not defined"},
      {"{{/*\n\n*/}}{{$z}}", "template: t.html:3: undefined variable \"$z\""},
      {"a\n\n{{- /*\n*/ -}}\n\n{{$z}}", "template: t.html:6: undefined variable \"$z\""},
      {"{{if .}}\n{{end}}\n{{end}}", "template: t.html:3: unexpected {{end}}"},
      {"{{print\n1\n2 \"x}}",
       "template: t.html:3: unterminated quoted string in action started at "
       "t.html:1"},
  };
  Check(std::begin(kCases), std::end(kCases));
}

TEST(Parse, DeepNestingParsesOnAnyStack) {
  // A hundred thousand levels of parentheses, of constructs and of blocks parse (and print
  // and free) on this thread's ordinary stack.
  constexpr int kLevels = 100000;
  // The parentheses must survive in the tree for the round trip below to hold, since the expected
  // output is the input itself.
  const std::string parens =
      "{{" + std::string(kLevels, '(') + "1" + std::string(kLevels, ')') + "}}";
  std::string ifs;
  std::string blocks;
  for (int i = 0; i < kLevels; ++i) {
    // Each turn opens two constructs, so this string nests 200,000 deep, still well under the
    // default limit of 1,000,000.
    ifs += "{{if 1}}{{with .}}";
    blocks += "{{block \"b\" .}}";
  }
  // The text goes between the last opening and the first {{end}}, so the innermost body is not
  // empty and every level is open at once.
  ifs += "x";
  for (int i = 0; i < kLevels; ++i) {
    ifs += "{{end}}{{end}}";
    blocks += "{{end}}";
  }
  // Outcome also prints the trees and destroys them on return, so recursion in any of the three
  // phases could exhaust the stack here, not just recursion in parsing.
  EXPECT_EQ(Outcome(parens), "t.html=[" + parens + "]");
  EXPECT_EQ(Outcome(ifs), "t.html=[" + ifs + "]");
  // All the blocks share the name "b", so an error is the right result. The innermost body is
  // empty and clashes with nothing; the one around it holds a {{template "b" .}} call and counts
  // as a body, and the next one out collides with it. No body ends before all levels have been
  // opened, so the parser has gone to full depth by then.
  EXPECT_EQ(Parse("t.html", blocks).error.Text(),
            "template: t.html:1: template: multiple definition of template \"b\"");
}

TEST(Parse, NestingHasAGuardFarBeyondUse) {
  // Pins the default limit, which the cases below replace with 3 to keep their input readable.
  EXPECT_EQ(kMaxParseDepth, 1000000);
  // The guard's messages, shown with a small limit.
  const Case kCases[] = {
      {"{{((((1))))}}", "template: t.html:1: max expression depth exceeded"},
      {"{{if 1}}{{with 1}}{{range 1}}\n{{if 1}}{{end}}{{end}}{{end}}{{end}}",
       "template: t.html:2: max nesting depth exceeded"},
      {"{{block \"a\" 1}}{{block \"b\" 1}}{{block \"c\" 1}}{{block \"d\" 1}}",
       "template: t.html:1: max nesting depth exceeded"},
      // Parentheses count inside the constructs around them.
      {"{{(((1)))}}{{if 1}}{{if (1)}}{{end}}{{end}}",
       "t.html=[{{(((1)))}}{{if 1}}{{if (1)}}{{end}}{{end}}]"},
      {"{{if 1}}{{if ((1))}}{{end}}{{end}}", "template: t.html:1: max expression depth exceeded"},
  };
  for (const auto& c : kCases) {
    // The third argument is the depth limit, so Outcome, which uses the default, does not fit
    // here. With 3, "(((1)))" passes and a fourth parenthesis fails. Constructs and parentheses
    // share the count: two ifs plus "(1)" make exactly 3, while two ifs plus "((1))" make 4. The
    // message depends on which kind of level goes over the limit.
    ParseResult r = Parse("t.html", c.text, 3);
    const std::string got =
        r.error ? r.error.Text() : "t.html=[" + r.trees.at("t.html").root->String() + "]";
    EXPECT_EQ(got, c.want) << c.text;
  }
}

// The returned reference points into the result, so the result must outlive it. The name must
// belong to an existing tree, because the find is not checked, and that tree needs at least one
// node.
const Node& First(const ParseResult& r, std::string_view name) {
  return *r.trees.find(name)->second.root->nodes.at(0);
}

TEST(Parse, ElementsRecordTheOffsetOfTheirFirstToken) {
  // The six top-level nodes are "ab", the .Title action, the blank after it, the if, the newline
  // and the $v action. The template call is not among them, as it belongs to the list of the if.
  const std::string text = "ab\n  {{- .Title}} {{ if .X.Y}}{{template \"x\"}}{{end}}\n{{$v := 1}}";
  ParseResult r = Parse("t.html", text);
  ASSERT_FALSE(r.error) << r.error.Text();
  const Tree& tree = r.trees.at("t.html");
  const auto& nodes = tree.root->nodes;
  ASSERT_EQ(nodes.size(), 6u);
  EXPECT_EQ(tree.LocationOf(nodes[0]->pos), "t.html:1:0");  // "ab" lost its blanks to the trim
  const auto& action = nodes[1]->As<ActionNode>();
  EXPECT_EQ(tree.LocationOf(action.pos), "t.html:2:6");
  EXPECT_EQ(tree.LocationOf(action.pipe->cmds[0]->pos), "t.html:2:6");
  EXPECT_EQ(tree.LocationOf(action.pipe->cmds[0]->args[0]->pos), "t.html:2:6");
  const auto& branch = nodes[3]->As<IfNode>();
  // The position is that of the keyword "if", after "{{" and its blank; the operand .X.Y follows
  // at 21.
  EXPECT_EQ(tree.LocationOf(branch.pos), "t.html:2:18");
  EXPECT_EQ(branch.pipe->cmds[0]->args[0]->String(), ".X.Y");
  EXPECT_EQ(tree.LocationOf(branch.pipe->cmds[0]->args[0]->pos), "t.html:2:21");
  EXPECT_EQ(tree.LocationOf(branch.list->nodes[0]->pos), "t.html:2:29");
  EXPECT_EQ(Locate(text, nodes[5]->pos), (Location{3, 2}));
  EXPECT_EQ(nodes[5]->As<ActionNode>().pipe->decl[0]->String(), "$v");
  EXPECT_EQ(tree.parse_name, "t.html");
}

TEST(Parse, DefinitionsShareTheFileAndItsName) {
  ParseResult r = Parse("page.html", "x\n{{define \"d\"}}\n{{.A}}{{end}}");
  ASSERT_FALSE(r.error);
  const Tree& d = r.trees.at("d");
  EXPECT_EQ(d.name, "d");
  EXPECT_EQ(d.parse_name, "page.html");
  EXPECT_EQ(d.text, r.trees.at("page.html").text);
  // Node 0 is the newline after the define's closing braces, so the .A action is node 1.
  EXPECT_EQ(d.LocationOf(d.root->nodes[1]->pos), "page.html:3:2");
}

TEST(Parse, ElseIfIsANestedIf) {
  ParseResult r = Parse("t", "{{if 1}}a{{else if 2}}b{{end}}");
  const auto& outer = First(r, "t").As<IfNode>();
  // Fatal, because the lines below dereference the else list.
  ASSERT_TRUE(outer.else_list);
  ASSERT_EQ(outer.else_list->nodes.size(), 1u);
  const auto& inner = outer.else_list->nodes[0]->As<IfNode>();
  EXPECT_EQ(inner.pipe->String(), "2");
  // A missing else is a null pointer rather than an empty list, so code that walks the lists must
  // test for it.
  EXPECT_EQ(inner.else_list, nullptr);
}

TEST(Parse, FunctionsAreResolvedToBuiltins) {
  ParseResult r = Parse("t", "{{urlquery 1}}");
  // A function name is the first argument of its command, and even a lone call is wrapped in an
  // action, a pipeline and a command.
  const auto& id = First(r, "t").As<ActionNode>().pipe->cmds[0]->args[0]->As<IdentifierNode>();
  EXPECT_EQ(id.builtin, Builtin::kUrlquery);
  EXPECT_EQ(BuiltinName(Builtin::kPrintln), "println");
  EXPECT_EQ(LookupBuiltin("printf"), Builtin::kPrintf);
  // "break" is a keyword, so the lookup finds no builtin under that name.
  EXPECT_FALSE(LookupBuiltin("break"));
}

TEST(Parse, ConstantValues) {
  struct StringCase {
    std::string_view text;
    std::string_view want;
  };
  // Here the decoded text is read from the StringNode, after lexer and parser have handled it. Raw
  // strings are taken byte for byte: the carriage return stays, and backslash-n remains two
  // characters.
  const StringCase kStrings[] = {
      {R"({{"a\tb\n\\\"\a\b\f\r\v"}})", "a\tb\n\\\"\a\b\f\r\v"},
      {R"({{"\x41\101\u00e9\U0001F600\xff"}})", "AA\xC3\xA9\xF0\x9F\x98\x80\xFF"},
      {"{{\"caf\xC3\xA9 \xFF\"}}", "caf\xC3\xA9 \xEF\xBF\xBD"},
      {"{{`a\r\nb\\n`}}", "a\r\nb\\n"},
  };
  for (const auto& c : kStrings) {
    ParseResult r = Parse("t", c.text);
    ASSERT_FALSE(r.error) << c.text << r.error.Text();
    const auto& s = First(r, "t").As<ActionNode>().pipe->cmds[0]->args[0]->As<StringNode>();
    EXPECT_EQ(s.text, c.want) << c.text;
  }

  struct NumberCase {
    std::string_view text;
    bool is_int, is_uint, is_float, is_complex;
    std::int64_t i;
    double f;
  };
  // An imaginary part of zero lets a complex literal keep its real readings: 3-0i is also the
  // integer 3, while 1+2i is complex only. 0x1p-2 is 1 times 2^-2, or 0.25, which is not whole and
  // so has only the float reading. The bytes C3 A9 between single quotes decode to one character,
  // U+00E9, hence 233.
  const NumberCase kNumbers[] = {
      {"42", true, true, true, false, 42, 42},
      {"-7", true, false, true, false, -7, -7},
      {"0x1F", true, true, true, false, 31, 31},
      {"0o17", true, true, true, false, 15, 15},
      {"017", true, true, true, false, 15, 15},
      {"0b101", true, true, true, false, 5, 5},
      {"1_000", true, true, true, false, 1000, 1000},
      {"1e3", true, true, true, false, 1000, 1000},
      {"1.5", false, false, true, false, 0, 1.5},
      {".5", false, false, true, false, 0, 0.5},
      {"0x1p-2", false, false, true, false, 0, 0.25},
      {"'a'", true, true, true, false, 97, 97},
      {"'\\n'", true, true, true, false, 10, 10},
      {"'\xC3\xA9'", true, true, true, false, 233, 233},
      {"18446744073709551615", false, true, true, false, 0, 18446744073709551615.0},
      {"2i", false, false, false, true, 0, 0},
      {"0i", true, true, true, true, 0, 0},
      {"1+2i", false, false, false, true, 0, 0},
      {"3-0i", true, true, true, true, 3, 3},
  };
  for (const auto& c : kNumbers) {
    ParseResult r = Parse("t", "{{" + std::string(c.text) + "}}");
    ASSERT_FALSE(r.error) << c.text << r.error.Text();
    const auto& n = First(r, "t").As<ActionNode>().pipe->cmds[0]->args[0]->As<NumberNode>();
    // The node keeps the source spelling next to the decoded values, which is what lets 0x1F print
    // unchanged.
    EXPECT_EQ(n.text, c.text);
    EXPECT_EQ(n.is_int, c.is_int) << c.text;
    EXPECT_EQ(n.is_uint, c.is_uint) << c.text;
    EXPECT_EQ(n.is_float, c.is_float) << c.text;
    EXPECT_EQ(n.is_complex, c.is_complex) << c.text;
    // Where the integer reading is absent, the table's 0 is only a filler, as for 1.5; the float
    // column below works the same way.
    if (c.is_int) {
      EXPECT_EQ(n.int_value, c.i) << c.text;
    }
    if (c.is_float) {
      EXPECT_EQ(n.float_value, c.f) << c.text;
    }
  }
  // The actions touch each other, so no text nodes come between them and node i is the i-th
  // number.
  ParseResult r = Parse("t", "{{1.5-2i}}{{'x'}}{{0x1e}}{{18446744073709551615}}");
  const auto& nodes = r.trees.at("t").root->nodes;
  auto num = [&](int i) -> const NumberNode& {
    return nodes[i]->As<ActionNode>().pipe->cmds[0]->args[0]->As<NumberNode>();
  };
  EXPECT_EQ(num(0).complex_value, std::complex<double>(1.5, -2));
  EXPECT_TRUE(num(1).is_char);
  EXPECT_TRUE(num(2).is_hex_int);
  // 2^64-1 is the largest unsigned 64-bit value, so one more would overflow.
  EXPECT_EQ(num(3).uint_value, 18446744073709551615u);
}

TEST(Parse, ClonesAreDeepAndRewritable) {
  ParseResult r = Parse("t", "a{{if .}}{{template \"x\" .}}{{else}}{{. | print}}{{end}}");
  const Tree& tree = r.trees.at("t");
  // The clone gets a new name but keeps the file's text and parse_name, so positions in it still
  // refer to the original source.
  Tree copy = tree.CloneAs("t$copy");
  EXPECT_EQ(copy.root->String(), tree.root->String());
  EXPECT_EQ(copy.text, tree.text);
  EXPECT_EQ(copy.parse_name, "t");

  auto& branch = copy.root->nodes[1]->As<IfNode>();
  // Renames only the call inside the copy; the checks below compare both trees to show that
  // nothing is shared.
  branch.list->nodes[0]->As<TemplateNode>().name = "x$ctx";
  auto& pipe = *branch.else_list->nodes[0]->As<ActionNode>().pipe;
  // Builds a further pipeline stage by hand. Ownership moves from the identifier to the command
  // and then to the pipeline, so fn and step are null afterwards and must not be used.
  auto step = std::make_unique<CommandNode>(pipe.pos);
  auto fn = std::make_unique<IdentifierNode>(pipe.pos, "escape_html");
  // An arbitrary number, set so that the last check can tell whether cloning copies this field.
  // The name is not looked up here, so it need not be a builtin.
  fn->function = 7;
  step->args.push_back(std::move(fn));
  pipe.cmds.push_back(std::move(step));
  copy.root->nodes[0]->As<TextNode>().text = "A";

  EXPECT_EQ(copy.root->String(),
            "A{{if .}}{{template \"x$ctx\" .}}{{else}}{{. | print | escape_html}}{{end}}");
  // The source tree still prints as it was parsed, after edits to a text, a template name and a
  // pipeline of the copy.
  EXPECT_EQ(tree.root->String(), "a{{if .}}{{template \"x\" .}}{{else}}{{. | print}}{{end}}");
  auto again = pipe.Clone();
  // Clone returns a base node pointer, hence the cast. Command 2 is the added stage, after "." and
  // "print".
  EXPECT_EQ(again->As<PipeNode>().cmds[2]->args[0]->As<IdentifierNode>().function, 7);
}

TEST(Parse, EmptyBodies) {
  struct EmptyCase {
    std::string_view text;
    bool empty;
  };
  // This is the rule that decides whether a second body of the same name clashes. Comments leave
  // no node, and the no-break space U+00A0 (C2 A0) counts as white space. Any action or construct
  // makes a body non-empty, even an if with nothing in it.
  const EmptyCase kCases[] = {
      {"", true},
      {" \t\n", true},
      {"{{/* c */}} \xC2\xA0", true},
      {"x", false},
      {"{{.}}", false},
      {"{{if .}}{{end}}", false},
      {"\xE2\x80\x8B", false},  // zero-width space is no white space
  };
  for (const auto& c : kCases) {
    ParseResult r = Parse("t", c.text);
    ASSERT_FALSE(r.error);
    EXPECT_EQ(IsEmptyBody(r.trees.at("t").root.get()), c.empty) << c.text;
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
