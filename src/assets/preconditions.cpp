/*
 * Turns a request's conditional headers and the file's modification time into one verdict: 412,
 * 304, or go on with a Range value. EvaluateGivenPreconditions runs the steps in a fixed order,
 * and the first that settles the reply ends it. The helpers answer Absent for a header that has no
 * say, and only Fails changes the reply. Nothing is stored, and the returned range is still a view
 * of the caller's text.
 */
#include "assets/preconditions.hpp"

#include "http/http_date.hpp"
#include "text/ascii.hpp"

namespace vellum::assets {

namespace {

// Blanks, tabs and line ends around list elements.
std::string_view Trim(std::string_view s) { return text::TrimChars(s, " \t\r\n"); }

constexpr bool IsTagChar(unsigned char c) { return c == 0x21 || (c >= 0x23 && c != 0x7F); }

Condition IfUnmodifiedSince(std::string_view value, ModTime mtime) {
  if (value.empty() || !mtime.known()) return Condition::Absent;
  const auto date = http::ParseHttpDate(value);
  if (!date) return Condition::Absent;
  // The file's nanoseconds are left out because an HTTP date has none: a file changed at 10.9 s
  // still holds against a date of 10 s.
  return mtime.WholeSeconds() <= *date ? Condition::Holds : Condition::Fails;
}

Condition IfModifiedSince(std::string_view value, ModTime mtime) {
  if (value.empty() || !mtime.known()) return Condition::Absent;
  const auto date = http::ParseHttpDate(value);
  if (!date) return Condition::Absent;
  // Holds when the file changed after the date; otherwise the client's copy is current.
  return mtime.WholeSeconds() <= *date ? Condition::Fails : Condition::Holds;
}

Condition IfRange(std::string_view value, ModTime mtime) {
  if (value.empty()) return Condition::Absent;
  // A strong tag could only match a tag of ours, and vellum sends none.
  if (EntityTagLength(Trim(value)) > 0) return Condition::Fails;
  const auto date = http::ParseHttpDate(value);
  // Unlike in the two checks above, an unreadable date fails here, which costs the client only its
  // range: it gets the whole file.
  if (!date) return Condition::Fails;
  return *date == mtime.WholeSeconds() ? Condition::Holds : Condition::Fails;
}

}  // namespace

// The length includes the W/ prefix and both quotes, so W/"a", "b" gives 5. A tag without its
// closing quote gives 0.
std::size_t EntityTagLength(std::string_view text) {
  std::size_t i = 0;
  if (text.substr(0, 2) == "W/") i = 2;
  if (i >= text.size() || text[i] != '"') return 0;
  for (++i; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '"') return i + 1;
    if (!IsTagChar(c)) return 0;
  }
  return 0;
}

// Each pass removes a comma or a whole tag, so the loop ends. Empty elements are skipped, and
// nothing after a star is looked at.
TagScan ScanEntityTagList(std::string_view list) {
  for (;;) {
    list = Trim(list);
    if (list.empty()) return TagScan::End;
    if (list.front() == ',') {
      list.remove_prefix(1);
      continue;
    }
    if (list.front() == '*') return TagScan::Star;
    const std::size_t n = EntityTagLength(list);
    if (n == 0) return TagScan::Malformed;
    list.remove_prefix(n);
  }
}

PreconditionResult EvaluateGivenPreconditions(const ConditionalHeaders& h, ModTime mtime) {
  Condition check = Condition::Absent;
  if (!h.if_match.empty()) {
    check = ScanEntityTagList(h.if_match) == TagScan::Star ? Condition::Holds : Condition::Fails;
  } else {
    check = IfUnmodifiedSince(h.if_unmodified_since, mtime);
  }
  if (check == Condition::Fails) return {PreconditionOutcome::PreconditionFailed, {}};

  // If-None-Match without a star matches nothing, yet its presence alone keeps If-Modified-Since
  // from being looked at.
  if (!h.if_none_match.empty()) {
    if (ScanEntityTagList(h.if_none_match) == TagScan::Star) {
      return {PreconditionOutcome::NotModified, {}};
    }
  } else if (IfModifiedSince(h.if_modified_since, mtime) == Condition::Fails) {
    return {PreconditionOutcome::NotModified, {}};
  }

  std::string_view range = h.range;
  if (!range.empty() && IfRange(h.if_range, mtime) == Condition::Fails) range = {};
  return {PreconditionOutcome::Proceed, range};
}

}  // namespace vellum::assets
