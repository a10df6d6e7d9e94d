/*
 * Decides from an HTML attribute's name what kind of value it holds, and from a script element's
 * type value how its content counts. ClassifyAttribute strips a prefix, searches a sorted constant
 * table and falls back on the spelling of names not found there. PlainWhateverFollows applies the
 * same rules to a name of which only the beginning is known, so a change to one usually needs a
 * matching change in the other. The two type checks share TypeWord, which normalises the value
 * first. The only shared data are constant tables, so calls can come in any order.
 */
#include "pagetemplate/html/attribute_table.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "text/ascii.hpp"

namespace vellum::pagetemplate {
namespace {

struct NamedKind {
  std::string_view name;
  AttrContent kind;
};

using K = AttrContent;

// Sorted by name so that a lookup is a binary search.
constexpr NamedKind kAttributes[] = {
    {"accept", K::kPlain},       {"accept-charset", K::kUnsafe},
    {"action", K::kURL},         {"alt", K::kPlain},
    {"archive", K::kURL},        {"async", K::kUnsafe},
    {"autocomplete", K::kPlain}, {"autofocus", K::kPlain},
    {"autoplay", K::kPlain},     {"background", K::kURL},
    {"border", K::kPlain},       {"challenge", K::kUnsafe},
    {"charset", K::kUnsafe},     {"checked", K::kPlain},
    {"cite", K::kURL},           {"class", K::kPlain},
    {"classid", K::kURL},        {"codebase", K::kURL},
    {"cols", K::kPlain},         {"colspan", K::kPlain},
    {"content", K::kUnsafe},     {"contenteditable", K::kPlain},
    {"contextmenu", K::kPlain},  {"controls", K::kPlain},
    {"coords", K::kPlain},       {"crossorigin", K::kUnsafe},
    {"data", K::kURL},           {"datetime", K::kPlain},
    {"default", K::kPlain},      {"defer", K::kUnsafe},
    {"dir", K::kPlain},          {"dirname", K::kPlain},
    {"disabled", K::kPlain},     {"draggable", K::kPlain},
    {"dropzone", K::kPlain},     {"enctype", K::kUnsafe},
    {"for", K::kPlain},          {"form", K::kUnsafe},
    {"formaction", K::kURL},     {"formenctype", K::kUnsafe},
    {"formmethod", K::kUnsafe},  {"formnovalidate", K::kUnsafe},
    {"formtarget", K::kPlain},   {"headers", K::kPlain},
    {"height", K::kPlain},       {"hidden", K::kPlain},
    {"high", K::kPlain},         {"href", K::kURL},
    {"hreflang", K::kPlain},     {"http-equiv", K::kUnsafe},
    {"icon", K::kURL},           {"id", K::kPlain},
    {"ismap", K::kPlain},        {"keytype", K::kUnsafe},
    {"kind", K::kPlain},         {"label", K::kPlain},
    {"lang", K::kPlain},         {"language", K::kUnsafe},
    {"list", K::kPlain},         {"longdesc", K::kURL},
    {"loop", K::kPlain},         {"low", K::kPlain},
    {"manifest", K::kURL},       {"max", K::kPlain},
    {"maxlength", K::kPlain},    {"media", K::kPlain},
    {"mediagroup", K::kPlain},   {"method", K::kUnsafe},
    {"min", K::kPlain},          {"multiple", K::kPlain},
    {"name", K::kPlain},         {"novalidate", K::kUnsafe},
    {"open", K::kPlain},         {"optimum", K::kPlain},
    {"pattern", K::kUnsafe},     {"placeholder", K::kPlain},
    {"poster", K::kURL},         {"preload", K::kPlain},
    {"profile", K::kURL},        {"pubdate", K::kPlain},
    {"radiogroup", K::kPlain},   {"readonly", K::kPlain},
    {"rel", K::kUnsafe},         {"required", K::kPlain},
    {"reversed", K::kPlain},     {"rows", K::kPlain},
    {"rowspan", K::kPlain},      {"sandbox", K::kUnsafe},
    {"scope", K::kPlain},        {"scoped", K::kPlain},
    {"seamless", K::kPlain},     {"selected", K::kPlain},
    {"shape", K::kPlain},        {"size", K::kPlain},
    {"sizes", K::kPlain},        {"span", K::kPlain},
    {"spellcheck", K::kPlain},   {"src", K::kURL},
    {"srcdoc", K::kHTML},        {"srclang", K::kPlain},
    {"srcset", K::kSrcset},      {"start", K::kPlain},
    {"step", K::kPlain},         {"style", K::kStyle},
    {"tabindex", K::kPlain},     {"target", K::kPlain},
    {"title", K::kPlain},        {"type", K::kUnsafe},
    {"usemap", K::kURL},         {"value", K::kUnsafe},
    {"width", K::kPlain},        {"wrap", K::kPlain},
    {"xmlns", K::kURL},
};

// A dropped entry would not fail at run time: its name would quietly fall through to the spelling
// rules, often ending as plain. Adding or removing an entry means changing this number too.
static_assert(std::size(kAttributes) == 113);
static_assert(std::is_sorted(std::begin(kAttributes), std::end(kAttributes),
                             [](const NamedKind& a, const NamedKind& b) {
                               // This is the same byte order that the lookup uses, so an entry out
                               // of place stops the build. Two equal names would still pass, and
                               // the lookup would then find the first.
                               return a.name < b.name;
                             }));

// Searched from front to back, so the order is free. Entries must be lower-case and without
// parameters, because they are compared with the result of TypeWord. JSON types count as script
// here too.
constexpr std::string_view kScriptTypes[] = {
    "module",
    "text/jscript",
    "text/ecmascript",
    "text/javascript",
    "text/livescript",
    "application/json",
    "text/x-ecmascript",
    "text/x-javascript",
    "text/javascript1.0",
    "text/javascript1.1",
    "text/javascript1.2",
    "text/javascript1.3",
    "text/javascript1.4",
    "text/javascript1.5",
    "application/ld+json",
    "application/ecmascript",
    "application/javascript",
    "application/x-ecmascript",
    "application/x-javascript",
};

}  // namespace

AttrContent ClassifyAttribute(std::string_view name) {
  if (name.starts_with("data-")) {
    name.remove_prefix(5);
  } else if (const auto colon = name.find(':'); colon != std::string_view::npos) {
    // Any name after "xmlns:" gives a URL, so "xmlns:svg" never reaches the table.
    if (name.substr(0, colon) == "xmlns") return K::kURL;
    // "xlink:href" goes on as "href" and is found as a URL.
    name.remove_prefix(colon + 1);
  }
  const auto it =
      std::lower_bound(std::begin(kAttributes), std::end(kAttributes), name,
                       [](const NamedKind& a, std::string_view n) { return a.name < n; });
  // The search gives the first entry not below the name, which need not be equal: "foo" lands on
  // "for", and "zoom" lands past the end.
  if (it != std::end(kAttributes) && it->name == name) return it->kind;
  if (name.starts_with("on")) return K::kScript;
  // The table must be asked before this test, since "srclang" contains "src" yet is listed as
  // plain. The match is deliberately loose: "security" contains "uri" and so counts as a URL.
  if (name.find("src") != std::string_view::npos || name.find("uri") != std::string_view::npos ||
      name.find("url") != std::string_view::npos) {
    return K::kURL;
  }
  return K::kPlain;
}

namespace {

// Tests what may be printed after a prefix. Neither "-" nor ":" gets through, so the prefix rules
// of ClassifyAttribute never apply to such a name, and an empty one is refused.
bool PassesNameFilter(std::string_view name) {
  if (name.empty()) return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  }
  return ClassifyAttribute(name) == K::kPlain;
}

}  // namespace

bool PlainWhateverFollows(std::string_view rest) {
  // The rest of the name is classified as ClassifyAttribute does.
  if (rest.starts_with("data-")) {
    rest.remove_prefix(5);
  } else if (const auto colon = rest.find(':'); colon != std::string_view::npos) {
    if (rest.substr(0, colon) == "xmlns") return false;
    rest.remove_prefix(colon + 1);
  }
  // With nothing left of the prefix, the printed name is classified by itself, and the filter has
  // already required it to be plain.
  if (rest.empty()) return true;
  // A lone "o" is refused because "nclick" passes the filter and would complete "onclick".
  if (rest.starts_with("on") || rest == "o") return false;
  for (const std::string_view word : {"src", "uri", "url"}) {
    if (rest.find(word) != std::string_view::npos) return false;
    // The printed name could finish the word that the prefix ends with.
    for (std::size_t k = 1; k < word.size(); ++k) {
      // For "src" this tries the endings "s" and "sr": after "datas", a printed "rc" would give
      // "datasrc", a URL.
      if (rest.ends_with(word.substr(0, k))) return false;
    }
  }
  for (const auto& a : kAttributes) {
    // Entries no longer than the prefix cannot result, because the filter demands at least one
    // more character.
    if (a.kind == K::kPlain || a.name.size() <= rest.size() || !a.name.starts_with(rest)) continue;
    // Only an ending that the filter accepts counts. "hre" is refused because "f" would make
    // "href", while "form" is not refused over "formaction", as "action" is itself a URL name and
    // cannot be printed.
    if (PassesNameFilter(a.name.substr(rest.size()))) return false;
  }
  return true;
}

namespace {

// A type attribute's value as browsers compare it: cut at its first ";", trimmed, lowercased.
std::string TypeWord(std::string_view type_value) {
  // Cutting comes before trimming so that white space in front of the ";" goes too: "
  // Text/JavaScript ; x" becomes "text/javascript".
  if (const auto semi = type_value.find(';'); semi != std::string_view::npos) {
    type_value = type_value.substr(0, semi);
  }
  return text::AsciiLowered(text::TrimChars(type_value, text::kHTMLSpaces));
}

}  // namespace

// A value of white space alone, or one that begins with ";", is also empty once normalised and so
// counts as script.
bool IsScriptType(std::string_view type_value) {
  const std::string word = TypeWord(type_value);
  // Browsers run a script whose type is empty as script code.
  if (word.empty()) return true;
  return std::find(std::begin(kScriptTypes), std::end(kScriptTypes), word) !=
         std::end(kScriptTypes);
}

// Neither word is in kScriptTypes, so IsScriptType is false for both and a caller has to ask the
// two questions separately.
bool IsURLMapType(std::string_view type_value) {
  const std::string word = TypeWord(type_value);
  return word == "importmap" || word == "speculationrules";
}

}  // namespace vellum::pagetemplate
