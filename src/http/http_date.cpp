/*
 * Converts between seconds since the epoch and the three textual forms of an HTTP date. Parsing
 * runs a Reader over the text to fill a Fields, which ToInstant checks and turns into seconds; a
 * form that does not match to the last byte yields nothing, and the next is tried. Formatting
 * splits the seconds into a day number and the seconds within it, and two thread-local caches in
 * front of it save repeated work without a lock.
 */
#include "http/http_date.hpp"

#include <array>
#include <cstdio>
#include <ctime>

#include "text/civil_date.hpp"

namespace vellum::http {

namespace {

constexpr std::array<std::string_view, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed",
                                                       "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 7> kLongDayNames = {
    "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
constexpr std::array<std::string_view, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::int64_t kSecondsPerDay = 86400;

bool IsLeap(std::int64_t year) { return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0); }

// `month` counts from 1 here, while Fields::month counts from 0; ToInstant converts between them.
int DaysInMonth(std::int64_t year, int month) {
  static constexpr std::array<int, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeap(year) ? 29 : kDays[month - 1];
}

void Put2(std::string& out, int v) {
  out.push_back(static_cast<char>('0' + v / 10));
  out.push_back(static_cast<char>('0' + v % 10));
}

// A cursor over the date text; every step either consumes what it expects or fails.
class Reader {
 public:
  explicit Reader(std::string_view s) : s_(s) {}

  bool Literal(std::string_view lit) {
    // substr stops at the end of the text, so a text shorter than `lit` compares unequal and
    // nothing is consumed.
    if (s_.substr(0, lit.size()) != lit) return false;
    s_.remove_prefix(lit.size());
    return true;
  }

  // Exactly `width` digits.
  bool Digits(int width, int& value) {
    if (s_.size() < static_cast<std::size_t>(width)) return false;
    int v = 0;
    for (int i = 0; i < width; ++i) {
      const char c = s_[i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    // The cursor and `value` change only once every digit has passed, so a failed call leaves both
    // as they were.
    s_.remove_prefix(width);
    value = v;
    return true;
  }

  // A day of the month written either as two digits or as a space and one digit.
  bool SpaceOrDigitDay(int& value) {
    if (!s_.empty() && s_[0] == ' ') {
      s_.remove_prefix(1);
      return Digits(1, value);
    }
    return Digits(2, value);
  }

  template <std::size_t N>
  bool Name(const std::array<std::string_view, N>& names, int& index) {
    for (std::size_t i = 0; i < N; ++i) {
      // No name in the tables is the beginning of another in the same table, so the first match is
      // the only one. A failed Literal leaves the cursor in place for the next name.
      if (Literal(names[i])) {
        index = static_cast<int>(i);
        return true;
      }
    }
    return false;
  }

  bool Done() const { return s_.empty(); }

 private:
  std::string_view s_;
};

struct Fields {
  std::int64_t year = 0;
  int month = 0;  // 0 to 11 while parsing
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
};

bool Clock(Reader& r, Fields& f) {
  return r.Digits(2, f.hour) && r.Literal(":") && r.Digits(2, f.minute) && r.Literal(":") &&
         r.Digits(2, f.second);
}

std::optional<std::int64_t> ToInstant(const Fields& f) {
  const int month = f.month + 1;
  // The day is checked against the real month: 29 February passes for 2000 but not for 1900, which
  // is no leap year.
  if (f.day < 1 || f.day > DaysInMonth(f.year, month)) return std::nullopt;
  // A seconds value of 60, as in a leap second, is refused too.
  if (f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  return text::DaysFromCivil(f.year, month, f.day) * kSecondsPerDay + f.hour * 3600 +
         f.minute * 60 + f.second;
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::optional<std::int64_t> ParseImfFixdate(std::string_view text) {
  Reader r(text);
  Fields f;
  int weekday = 0;
  int year = 0;
  // The fields are read strictly from left to right, and the first mismatch ends the chain. The
  // weekday has to be a known name but plays no part in the result.
  if (!(r.Name(kDayNames, weekday) && r.Literal(", ") && r.Digits(2, f.day) && r.Literal(" ") &&
        r.Name(kMonthNames, f.month) && r.Literal(" ") && r.Digits(4, year) && r.Literal(" ") &&
        Clock(r, f) && r.Literal(" GMT") && r.Done())) {
    return std::nullopt;
  }
  f.year = year;
  return ToInstant(f);
}

// "Sunday, 06-Nov-94 08:49:37 GMT". A two-digit year is the one with those last digits that
// lies at most 50 years after the current year and less than 50 before it: a date that would
// be further ahead is taken as the most recent past year with the same digits.
std::optional<std::int64_t> ParseRfc850(std::string_view text, std::int64_t now) {
  Reader r(text);
  Fields f;
  int weekday = 0;
  int year = 0;
  if (!(r.Name(kLongDayNames, weekday) && r.Literal(", ") && r.Digits(2, f.day) && r.Literal("-") &&
        r.Name(kMonthNames, f.month) && r.Literal("-") && r.Digits(2, year) && r.Literal(" ") &&
        Clock(r, f) && r.Literal(" GMT") && r.Done())) {
    return std::nullopt;
  }
  const std::int64_t this_year = text::CivilFromDays(text::FloorDiv(now, kSecondsPerDay)).year;
  // Starts from the current century and moves by one if needed. In 2024, "94" gives 2094, which is
  // past 2074, so it becomes 1994, while "70" stays 2070. In 2080, "10" gives 2010, which is not
  // after 2030, so it becomes 2110.
  f.year = text::FloorDiv(this_year, 100) * 100 + year;
  if (f.year > this_year + 50) {
    f.year -= 100;
  } else if (f.year <= this_year - 50) {
    f.year += 100;
  }
  return ToInstant(f);
}

// "Sun Nov  6 08:49:37 1994"
std::optional<std::int64_t> ParseAsctime(std::string_view text) {
  Reader r(text);
  Fields f;
  int weekday = 0;
  int year = 0;
  // In "Nov  6" the first blank is the separator and the second belongs to the day, which
  // SpaceOrDigitDay consumes.
  if (!(r.Name(kDayNames, weekday) && r.Literal(" ") && r.Name(kMonthNames, f.month) &&
        r.Literal(" ") && r.SpaceOrDigitDay(f.day) && r.Literal(" ") && Clock(r, f) &&
        r.Literal(" ") && r.Digits(4, year) && r.Done())) {
    return std::nullopt;
  }
  f.year = year;
  return ToInstant(f);
}

}  // namespace

std::string FormatHttpDate(std::int64_t unix_seconds) {
  // Rounding down keeps `secs` within 0 to 86399 before 1970 as well: -1 gives day -1 and second
  // 86399, which is Wed, 31 Dec 1969 23:59:59.
  const std::int64_t days = text::FloorDiv(unix_seconds, kSecondsPerDay);
  const std::int64_t secs = unix_seconds - days * kSecondsPerDay;
  const text::CivilDate c = text::CivilFromDays(days);
  // 1970-01-01 was a Thursday.
  const std::int64_t weekday = ((days % 7) + 7 + 4) % 7;

  std::string out;
  out.reserve(kHttpDateLength);
  out += kDayNames[weekday];
  out += ", ";
  Put2(out, c.day);
  out += ' ';
  out += kMonthNames[c.month - 1];
  out += ' ';
  // Two pairs of digits keep the leading zeros, so year 33 is written "0033". Put2 handles only 0
  // to 99, hence the other branch for years that do not fit.
  if (c.year >= 0 && c.year <= 9999) {
    const int y = static_cast<int>(c.year);
    Put2(out, y / 100);
    Put2(out, y % 100);
  } else {
    out += std::to_string(c.year);
  }
  out += ' ';
  Put2(out, static_cast<int>(secs / 3600));
  out += ':';
  Put2(out, static_cast<int>(secs / 60 % 60));
  out += ':';
  Put2(out, static_cast<int>(secs % 60));
  out += " GMT";
  return out;
}

std::string_view CachedHttpDate(std::int64_t unix_seconds) {
  // The initial pair already belongs together, so a first call with 0 is answered correctly from
  // the cache. The returned view points into `cached_text` and must be used before a call with
  // other seconds on this thread.
  thread_local std::int64_t cached_seconds = 0;
  thread_local std::string cached_text = FormatHttpDate(0);
  if (unix_seconds != cached_seconds) {
    cached_text = FormatHttpDate(unix_seconds);
    cached_seconds = unix_seconds;
  }
  return cached_text;
}

std::string_view CurrentHttpDate() {
  thread_local std::int64_t cached_second = -1;
  thread_local std::string cached;
  const std::int64_t now = std::time(nullptr);
  if (now != cached_second) {
    cached = FormatHttpDate(now);
    cached_second = now;
  }
  return cached;
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text) {
  return ParseHttpDate(text, std::time(nullptr));
}

std::optional<std::int64_t> ParseHttpDate(std::string_view text, std::int64_t now) {
  // At most one form can match, since they differ right after the weekday: "Sun,", "Sunday," or
  // "Sun ". A well-formed text with an impossible day also falls through, and the remaining forms
  // refuse it.
  if (auto t = ParseImfFixdate(text)) return t;
  if (auto t = ParseRfc850(text, now)) return t;
  return ParseAsctime(text);
}

}  // namespace vellum::http
