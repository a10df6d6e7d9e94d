/*
 * Decodes UTF-8 into code points, encodes it back and sorts code points into character classes.
 * Validation, counting and cutting all step by the width DecodeRune returns, which is at least 1
 * for non-empty input, so their loops end. Invalid input raises no error but comes out as U+FFFD
 * of width 1. The classes settle ASCII by comparison and ask utf8proc for the general category of
 * what remains.
 */
#include "text/utf8.hpp"

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

#include "text/bytes.hpp"

namespace vellum::text {

DecodedRune DecodeRune(std::string_view s) noexcept {
  if (s.empty()) return {kRuneError, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  std::size_t need;
  char32_t r;
  char32_t min;
  // 0xC0 and 0xC1 could only start overlong ASCII, and 0xF5 and above would pass U+10FFFF, so no
  // range takes them.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3, r = b0 & 0x07, min = 0x10000;
  } else {
    return {kRuneError, 1};
  }
  // `need` counts the continuation bytes alone. A truncated E2 82 is thus two errors of width 1,
  // as decoding resumes at the very next byte.
  if (s.size() <= need) return {kRuneError, 1};
  for (std::size_t i = 1; i <= need; ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return {kRuneError, 1};
    // E2 82 AC: r goes from 0x2 to 0x82 to 0x20AC.
    r = (r << 6) | (b & 0x3F);
  }
  // `min` stops overlong forms (E0 80 80 gives 0, below 0x800); ValidRune stops surrogates (ED A0
  // 80 gives 0xD800) and F4 90 80 80, which gives 0x110000.
  if (r < min || !ValidRune(r)) return {kRuneError, 1};
  return {r, need + 1};
}

bool ValidRune(char32_t r) noexcept { return r <= kMaxRune && (r < 0xD800 || r > 0xDFFF); }

bool ValidUtf8(std::string_view s) noexcept {
  // Runs of ASCII are passed over eight bytes at a time; only a word holding a byte with its
  // high bit set is decoded character by character.
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      if (BytesNonAscii(LoadWord(s.data() + i)) == 0) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const DecodedRune d = DecodeRune(s.substr(i));
    // The width matters: a genuine U+FFFD in the text (EF BF BD) decodes to the same rune, but
    // with width 3.
    if (d.rune == kRuneError && d.width == 1) return false;
    i += d.width;
  }
  return true;
}

void AppendRune(std::string& out, char32_t r) {
  // Replaced before the length is chosen, so a surrogate is written as the three bytes of U+FFFD.
  if (!ValidRune(r)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    // U+00E9 gives 0xC0 | 0x03 and 0x80 | 0x29, that is C3 A9.
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

std::size_t RuneCount(std::string_view s) noexcept {
  std::size_t n = 0;
  while (!s.empty()) {
    s.remove_prefix(DecodeRune(s).width);
    ++n;
  }
  return n;
}

std::string_view CutRunes(std::string_view s, std::size_t n) noexcept {
  std::size_t at = 0;
  // The cut falls between characters, and an `n` beyond the count gives all of `s`.
  for (std::size_t i = 0; i < n && at < s.size(); ++i) at += DecodeRune(s.substr(at)).width;
  return s.substr(0, at);
}

namespace {

utf8proc_category_t Category(char32_t r) noexcept {
  // Checked before the cast, which would turn the largest values negative; they count as
  // unassigned.
  if (!ValidRune(r)) return UTF8PROC_CATEGORY_CN;
  return utf8proc_category(static_cast<utf8proc_int32_t>(r));
}

}  // namespace

bool IsPrint(char32_t r) noexcept {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
      return true;
    // Controls, format characters, private use, unassigned values and separators end here, so
    // U+00A0 does not print although IsSpace accepts it.
    default:
      return false;
  }
}

bool IsLetter(char32_t r) noexcept {
  // Setting 0x20 folds upper case onto lower; the neighbours stay outside, as '[' (0x5B) becomes
  // 0x7B, one past 'z'.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool IsDigit(char32_t r) noexcept {
  if (r < 0x80) return r >= '0' && r <= '9';
  return Category(r) == UTF8PROC_CATEGORY_ND;
}

bool IsSpace(char32_t r) noexcept {
  switch (r) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
      return true;
    default:
      break;
  }
  if (r < 0x100) return false;
  switch (Category(r)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
      return true;
    default:
      return false;
  }
}

}  // namespace vellum::text
