#include "assets/media_type.hpp"

#include <array>
#include <vector>

namespace vellum::assets {
namespace {

// RFC 2045 token characters: printable ASCII except the "tspecials".
constexpr auto kTokenChar = [] {
  std::array<bool, 256> t{};
  for (int c = 0x21; c < 0x7f; ++c) t[c] = true;
  for (unsigned char c : std::string_view("()<>@,;:\\\"/[]?=")) t[c] = false;
  return t;
}();
static_assert(kTokenChar['a'] && kTokenChar['+'] && !kTokenChar['/'] && !kTokenChar[' ']);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Lower(a[i]) != Lower(b[i])) return false;
  }
  return true;
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}
  bool AtEnd() const { return pos_ == s_.size(); }
  void SkipBlanks() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }
  bool Take(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  std::string_view Token() {
    std::size_t start = pos_;
    while (pos_ < s_.size() && kTokenChar[static_cast<unsigned char>(s_[pos_])]) ++pos_;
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
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);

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
    if (p.value.empty() && !in.Quoted(p.value, p.empty)) return std::nullopt;
    for (const Param& q : params) {
      if (EqualFold(q.name, p.name)) return std::nullopt;
    }
    if (EqualFold(p.name, "charset") && !p.empty) has_charset = true;
    params.push_back(p);
  }

  if (!text.starts_with("text/") || has_charset) return std::string(text);

  std::string out = LowerAscii(type);
  out += '/';
  out += LowerAscii(subtype);
  for (const Param& p : params) {
    if (EqualFold(p.name, "charset")) continue;  // only an empty one reaches here
    out += "; ";
    out += LowerAscii(p.name);
    out += '=';
    out += p.value;
  }
  out += "; charset=utf-8";
  return out;
}

}  // namespace vellum::assets
