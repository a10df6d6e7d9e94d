/*
 * Checks the text of a media type and returns the form the type table keeps. A cursor walks once
 * over the trimmed text, taking type, subtype and then parameters, whose names and raw values are
 * views into that text. A valid text comes back as written unless it starts with "text/" and names
 * no charset; it is then rebuilt from those pieces with a UTF-8 charset at the end.
 */
#include "assets/media_type.hpp"

#include <vector>

#include "http/field_syntax.hpp"
#include "text/ascii.hpp"

namespace vellum::assets {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool AtEnd() const { return pos_ == s_.size(); }
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }
  // Moves only on a match, so a caller can try something else at the same place.
  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string_view Token() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && http::kMediaTokenChar[static_cast<unsigned char>(s_[pos_])]) ++pos_;
    return s_.substr(start, pos_ - start);
  }
  // A quoted string with backslash escapes; returns its raw form (quotes included) and sets
  // `empty` when it holds no characters.
  bool Quoted(std::string_view& raw, bool& empty) {
    std::size_t start = pos_;
    if (!Take('"')) return false;
    std::size_t chars = 0;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') {
        raw = s_.substr(start, pos_ - start);
        empty = chars == 0;
        return true;
      }
      if (c == '\\') {
        // A backslash takes the next byte with it, so an escaped quote does not end the string,
        // and the pair counts as one character. With nothing left to escape, the string is
        // malformed.
        if (pos_ == s_.size()) return false;
        ++pos_;
      } else if (static_cast<unsigned char>(c) < 0x20 && c != '\t') {
        return false;
      }
      ++chars;
    }
    return false;
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

struct Param {
  std::string_view name;
  std::string_view value;  // raw: a token or a quoted string with its quotes
  bool empty = false;
};

}  // namespace

std::optional<std::string> TableMediaType(std::string_view text) {
  text = text::TrimChars(text, " \t");

  Cursor in(text);
  std::string_view type = in.Token();
  if (type.empty() || !in.Take('/')) return std::nullopt;
  std::string_view subtype = in.Token();
  if (subtype.empty()) return std::nullopt;

  std::vector<Param> params;
  bool has_charset = false;
  for (;;) {
    in.SkipBlanks();
    if (in.AtEnd()) break;
    if (!in.Take(';')) return std::nullopt;
    in.SkipBlanks();
    if (in.AtEnd()) break;  // a trailing ";" is tolerated
    Param p;
    p.name = in.Token();
    if (p.name.empty()) return std::nullopt;
    in.SkipBlanks();
    if (!in.Take('=')) return std::nullopt;
    in.SkipBlanks();
    p.value = in.Token();
    // An empty token has not moved the cursor, so Quoted starts at the same byte.
    if (p.value.empty() && !in.Quoted(p.value, p.empty)) return std::nullopt;
    // A repeated name, in whatever case, rejects the whole text: "a=1; A=2" fails.
    for (const Param& q : params) {
      if (text::EqualsIgnoreCase(q.name, p.name)) return std::nullopt;
    }
    if (text::EqualsIgnoreCase(p.name, "charset") && !p.empty) has_charset = true;
    params.push_back(p);
  }

  if (!text.starts_with("text/") || has_charset) return std::string(text);

  // Values keep their case and quotes: "text/X;A=B" becomes "text/x; a=B; charset=utf-8".
  std::string out = text::AsciiLowered(type);
  out += '/';
  out += text::AsciiLowered(subtype);
  for (const Param& p : params) {
    if (text::EqualsIgnoreCase(p.name, "charset")) continue;  // only an empty one reaches here
    out += "; ";
    out += text::AsciiLowered(p.name);
    out += '=';
    out += p.value;
  }
  out += "; charset=utf-8";
  return out;
}

}  // namespace vellum::assets
