/*
 * Turns a template failure into a sentence that tells a site's author what to change. WhatToMend
 * chooses by the error's stage: parse and escape failures look for a known piece of the
 * description in a table, whose sentence Fill completes with places and open words, while
 * execution failures go by how the description begins. A template that ends outside HTML text is
 * judged by the state words in its message. All of this rests on the exact wording of the
 * messages, so changing one there means changing it here. An empty result means there is no advice
 * to give.
 */
#include "pagetemplate/what_to_mend.hpp"

#include <array>

namespace vellum::pagetemplate {
namespace {

// A line for the errors whose description holds `match`. In `mend`, {word} stands for what
// was left open ("{{if}}") and {at} for where it began.
struct Mend {
  // Searched for anywhere in the description, case included. A message that no row matches gets
  // the general sentence of its stage.
  std::string_view match;
  // Fill also replaces {quoted}, by the description from its first double quote on. Other braces
  // are copied as they stand, so template syntax such as {{end}} needs no quoting here.
  std::string_view mend;
};

// First match wins, so longer and more particular texts come before the ones they contain.
constexpr std::array kParseMends = std::to_array<Mend>({
    {"unclosed action",
     "the action {word} that begins at {at} has no closing }}: end it with }} (a \"}}\" inside "
     "a quoted string does not count)."},
    {"unclosed comment", "the comment has no closing */}}: end it with */}}."},
    {"comment ends before closing delimiter",
     "a comment must end with */ right before }} (or */ -}}): move the text after */ into the "
     "comment."},
    {"unexpected EOF",
     "the {word} at {at} has no {{end}}: add {{end}} where its body stops (every {{if}}, "
     "{{range}}, {{with}}, {{block}} and {{define}} needs one)."},
    {"unexpected {{end}}",
     "this {{end}} closes nothing, since every {{if}}, {{range}}, {{with}}, {{block}} and "
     "{{define}} before it is closed already: remove it, or add the action it was meant to "
     "close."},
    {"unexpected {{else}}",
     "this {{else}} belongs to no {{if}}, {{with}} or {{range}}: remove it, or add the {{if}} it "
     "was meant for."},
    {"expected end; found {{else}}",
     "a construct takes one {{else}} (a chain is written {{else if ...}}): remove the second "
     "{{else}}, or add the {{end}} that is missing before it."},
    {"unexpected <define>",
     "{{define}} stands only at the top level of a file, outside every other action: move it "
     "out, or call the template here with {{template \"name\" .}}."},
    {"in else",
     "only if may follow else ({{else if ...}}): write {{else}}, then the action, and close "
     "both with {{end}}."},
    {"multiple definition of template",
     "a file may give a name one non-empty body: rename one of the two definitions, or move one "
     "to another file (across files the later file in name order wins)."},
    {"not defined",
     "a site has only the nineteen built-in functions (and, or, not, len, index, slice, eq, "
     "ne, lt, le, gt, ge, print, println, printf, html, js, urlquery, call): use one of them, "
     "or write the text into the template."},
    {"undefined variable",
     "declare the variable with {{$name := ...}} before this use, in the same template: it "
     "ends at the {{end}} of the {{if}}, {{with}} or {{range}} that declares it, and a called "
     "template sees none of its caller's variables."},
    {"missing value for",
     "{{if}}, {{with}}, {{range}} and {{block}} need a value after their word ({{if .}}), and "
     "an action cannot be empty: add the value."},
    {"outside {{range}}", "{{break}} and {{continue}} stand only inside a {{range}}: remove it."},
    {"non executable command in pipeline",
     "after a | comes a function, which gets the value as its last argument ({{\"x\" | printf "
     "\"%s!\"}}): a constant, . or nil cannot follow a |."},
    {"unterminated",
     "close the quote of the string or character constant that the action at {at} opens: a "
     "\"...\" string ends on its line, a `raw` string at the next backquote."},
    {"number syntax", "write the number as digits (42, 1.5, 0x1f), or quote it to make a string."},
    {"integer overflow", "the number does not fit in 64 bits: make it smaller, or quote it."},
    {"unrecognized character in action",
     "that character has no meaning inside {{ }}: remove it, or put the text outside the action "
     "or in a quoted string."},
    {"bad character",
     "a name must end at a blank, . | ( ) or }}: put a blank after it, or remove the character."},
    {"paren", "every ( of the action at {at} needs its ) before the }}: match them."},
});

// Searched in order like the parse table: a description that holds both "on range loop re-entry"
// and "branches end in different contexts" gets the advice about the range. Messages that begin
// with "ends in a non-text context" never come here, as EscapeMend takes them first.
constexpr std::array kEscapeMends = std::to_array<Mend>({
    {"on range loop re-entry",
     "the body of this {{range}} must end at the same kind of place in the HTML as it begins, "
     "since it runs again from there: close in it every tag and attribute it opens."},
    {"at range loop",
     "a {{break}} or {{continue}} must stand at the same kind of place in the HTML as the end "
     "of the {{range}} body: close the tag or attribute before it."},
    {"branches end in different contexts",
     "both branches of this construct must end at the same kind of place in the HTML (both "
     "inside the tag, or both after it): write a tag's start and its > in the same branch, or "
     "repeat them in each."},
    {"ambiguous context within a URL",
     "the branches before this value end one in the URL's path and one after its ? or #: make "
     "them end in the same part, or print the value inside each branch."},
    {"could start a division or regexp",
     "the branches before this / end so that it could divide or begin a regular expression: "
     "make them end alike, or move the / expression into each branch."},
    {"no such template",
     "no file of views/ defines that template: add {{define {quoted}}}...{{end}} to one, or "
     "mend the name in the call."},
    {"disallowed in template",
     "vellum escapes every value for its place by itself: remove html or urlquery from the "
     "pipeline (it may only end one), or quote the attribute's value."},
    {"in unquoted attr",
     "quote the attribute's value (name=\"...\"): an unquoted value cannot hold \" ' < = or a "
     "backquote."},
    {"in attribute name",
     "an attribute name cannot hold a quote or <: a = or a blank is missing, or a quote is "
     "left over from the value before it."},
    {"expected space, attr name, or end of tag",
     "a tag holds attribute names and values and ends with >: put a blank before this name, or "
     "remove the character."},
    {"unfinished escape sequence in JS string",
     "a backslash at the end of a script string escapes nothing: write \\\\ for a backslash, or "
     "finish the escape."},
    {"unfinished JS regexp charset",
     "close the [ of the regular expression with ] before the template text ends."},
    {"unfinished escape sequence in CSS string",
     "a backslash at the end of a style string escapes nothing: write \\\\ for a backslash."},
    {"cannot compute output context",
     "a template that calls itself must end at the same kind of place in the HTML as it "
     "starts: close in it every tag and attribute it opens."},
    {"next to the characters of a tag or attribute name",
     "print a whole name or none: write the tag or attribute name whole in the template, or "
     "put a blank between the name and the action."},
    {"continues a tag or attribute name",
     "write the tag or attribute name whole in one piece of text, not split by an action or "
     "a branch."},
    {"javascript: or vbscript: URL",
     "print no value into a javascript: URL: put the script in a <script> element and the "
     "value in a script string there."},
    {"data: URL",
     "print no value into a data: URL that a browser renders: link to a file instead."},
    {"import map or speculation rules",
     "write the import map or speculation rules without template values."},
    {"inside svg or math",
     "move the script or style element out of the svg or math element, or print no value in "
     "it."},
    {"unfinished character reference",
     "finish the character reference (&amp; for an &) before the action."},
});

std::string Fill(std::string_view mend, const TemplateError& e) {
  // The place where the open construct began is preferred, then the place of the failure; with
  // neither known, fixed words keep the sentence readable.
  const std::string at = e.opened.known()
                             ? PlaceText(e.opened)
                             : (e.place.known() ? PlaceText(e.place) : "the place named above");
  std::string out;
  // The loop header does not advance i: each branch skips what it has consumed, 6 bytes for
  // {word}, 8 for {quoted}, 4 for {at}, or a single one. Text put in is not scanned again, so an
  // opened word that holds braces comes out unchanged.
  for (std::size_t i = 0; i < mend.size();) {
    if (mend.substr(i).starts_with("{word}")) {
      // Without an opened word the sentence still reads well, as in "the construct at ... has no
      // {{end}}".
      out += e.opened_word.empty() ? "construct" : e.opened_word;
      i += 6;
    } else if (mend.substr(i).starts_with("{quoted}")) {
      // Everything from the first quote to the end is taken, quotes included. A description ending
      // in no such template "foot" turns {{define {quoted}}} into {{define "foot"}}, the last two
      // braces being plain text.
      const std::size_t quote = e.description.find('"');
      out += quote == std::string::npos ? "\"name\"" : e.description.substr(quote);
      i += 8;
    } else if (mend.substr(i).starts_with("{at}")) {
      out += at;
      i += 4;
    } else {
      out += mend[i++];
    }
  }
  return out;
}

// The size is a template parameter because the two tables differ in length. No row has an empty
// mend, so an empty result can only mean that nothing matched.
template <std::size_t N>
std::string FromTable(const std::array<Mend, N>& table, const TemplateError& e) {
  for (const Mend& m : table) {
    // A short match covers several messages: "unclosed left paren" holds none of the earlier texts
    // and reaches the row "paren".
    if (e.description.find(m.match) != std::string::npos) return Fill(m.mend, e);
  }
  return {};
}

// The element a context's words name ("elementTitle" gives "title"); "title" when none.
std::string ElementName(std::string_view description) {
  // The leading blank makes the word start a new item of the description. From " elementTextarea}"
  // the loop reads the letters after "element", stops at the brace and gives "textarea".
  constexpr std::string_view kWord = " element";
  const std::size_t at = description.find(kWord);
  if (at == std::string_view::npos) return "title";
  std::string name;
  for (std::size_t i = at + kWord.size(); i < description.size(); ++i) {
    const char c = description[i];
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) break;
    // Lowers ASCII letters only, without regard to the locale, to give the name as it is written
    // in a closing tag.
    name += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  // "elementNone" comes out as "none", which is no tag, so it falls back to "title" just as a
  // missing name does.
  return name.empty() || name == "none" ? "title" : name;
}

// A template that ends outside HTML text: what was left open, by the state it ended in.
std::string NonTextEnd(const TemplateError& e) {
  // Starts with a blank and is empty when the place is unknown, so each sentence below reads
  // correctly with or without it.
  const std::string at = e.opened.known() ? " that begins at " + PlaceText(e.opened) : "";
  const std::string_view d = e.description;
  const auto in = [&](std::string_view word) { return d.find(word) != std::string_view::npos; };
  // Quotes are tested before the states, since a script or style state can occur inside a quoted
  // attribute value. What is missing then is the quote, not a </script> or </style>.
  if (in("delimDoubleQuote") || in("delimSingleQuote")) {
    return "an attribute value of the tag" + at + " has no closing quote: add it, and the tag's >.";
  }
  // The blank after each state makes the whole word match, so a longer state name with the same
  // beginning is not taken for it. An unquoted value, ended by a space or the tag's end, needs the
  // same > as an open tag.
  if (in("{stateTag ") || in("{stateAttrName ") || in("{stateAfterName ") ||
      in("{stateBeforeValue ") || in("delimSpaceOrTagEnd")) {
    return "the tag" + at + " is never closed: end it with >.";
  }
  if (in("{stateHTMLCmt ")) return "the HTML comment" + at + " is never closed: end it with -->.";
  if (in("{stateRCDATA ")) {
    const std::string name = ElementName(d);
    return "the <" + name + "> element" + at + " is never closed: end it with </" + name + ">.";
  }
  // No blank follows here or in the style test, so every state whose name begins this way matches,
  // whatever comes after; the sentence therefore names strings and comments as well.
  if (in("{stateJS")) {
    return "the <script> element" + at +
           " is never closed, or a string, comment or expression in it is left open: close that, "
           "then end the element with </script>.";
  }
  if (in("{stateCSS")) {
    return "the <style> element" + at +
           " is never closed, or a string, comment or url( in it is left open: close that, then "
           "end the element with </style>.";
  }
  // Reached by any state not named above, so it states the general rule instead of a closing tag.
  return "the HTML" + at +
         " is never closed: a template must end in HTML text, outside every tag, comment and "
         "element.";
}

// Never returns an empty text: a message without a row still gets a pointer to the documentation.
std::string ParseMend(const TemplateError& e) {
  std::string mend = FromTable(kParseMends, e);
  if (!mend.empty()) return mend;
  return "mend the action at the place named above: doc/templates.md lists every message "
         "with a template that causes it.";
}

std::string EscapeMend(const TemplateError& e) {
  // Tested before the table, so that no row can claim such a message through a word in the context
  // it lists.
  if (e.description.starts_with("ends in a non-text context")) return NonTextEnd(e);
  std::string mend = FromTable(kEscapeMends, e);
  if (!mend.empty()) return mend;
  return "mend the template at the place named above so that its HTML is consistent: "
         "doc/templates.md lists every message with a template that causes it.";
}

// Tests the beginning of the description rather than searching it, so words quoted later in a
// message cannot choose the advice. The last sentence covers every other failure, so the result is
// never empty.
std::string ExecuteMend(const TemplateError& e) {
  const std::string_view d = e.description;
  if (d.starts_with("can't evaluate field")) {
    return "the page record has no fields: write the text into the template, or set a "
           "variable ({{$title := \"Home\"}}) and print that.";
  }
  if (d.starts_with("range can't iterate over")) {
    return "the page record holds no list: call a partial once per item instead ({{template "
           "\"item\" \"first\"}}{{template \"item\" \"second\"}}).";
  }
  if (d.starts_with("exceeded maximum template depth")) {
    return "a template calls itself without end: give the call a condition that stops it, "
           "or call another template.";
  }
  return "mend the action at the place named above: it fails on every request of the page.";
}

}  // namespace

// The directory is fixed here and not taken from the loaded pattern, so it has to agree with the
// one in NewTemplates. "index.html" becomes "views/index.html".
std::string ViewPath(std::string_view file) { return "views/" + std::string(file); }

// Gives file, line and column, as "views/index.html:3:5". An unknown place gives an empty text,
// which is why Fill and NonTextEnd ask known() first and choose other words.
std::string PlaceText(const SourcePlace& place) {
  if (!place.known()) return {};
  const Location loc = place.location();
  return ViewPath(place.file) + ":" + std::to_string(loc.line) + ":" + std::to_string(loc.column);
}

std::string WhatToMend(const Error& err) {
  if (!err) return {};
  const TemplateError* e = err.As<TemplateError>();
  // Errors made from a plain message carry no stage or place. The one for an undefined name is
  // recognised by its text alone, so this test and the message in ExecuteNamed must change
  // together.
  if (e == nullptr) {
    const std::string text = err.Text();
    // Both ends are compared and the name between them is left open, so the advice is the same for
    // every name.
    if (text.starts_with("pagetemplate: \"") && text.ends_with("\" is undefined")) {
      return "no file of views/ defines that template: add {{define \"index\"}}...{{end}} to "
             "one, since every GET / renders index.";
    }
    // Open, read and no-match errors end here without advice; WhatToDo has sentences of its own
    // for them and does not ask.
    return {};
  }
  switch (e->stage) {
    case TemplateError::Stage::kParse:
      return ParseMend(*e);
    case TemplateError::Stage::kEscape:
      return EscapeMend(*e);
    case TemplateError::Stage::kExecute:
      return ExecuteMend(*e);
  }
  // Reached only when the stage holds none of the three named values.
  return {};
}

}  // namespace vellum::pagetemplate
