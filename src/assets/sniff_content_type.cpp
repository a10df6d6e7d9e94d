/*
 * Matches the first kSniffLength bytes against one constant table of signatures and returns the
 * type of the first entry that fits, so table order settles every overlap. The kind of an entry
 * picks its matcher: the HTML, XML and text kinds see the content after its leading white space,
 * the others see it from byte 0, where offsets are fixed. The text check stands last and catches
 * whatever has no binary byte; what it refuses becomes application/octet-stream. No state is kept
 * between calls.
 */
#include "assets/sniff_content_type.hpp"

#include <array>
#include <cstdint>

#include "text/ascii.hpp"

namespace vellum::assets {
namespace {

enum class Kind {
  kHtmlTag,          // after leading white space, letters in any case, then a space or ">"
  kExactAfterSpace,  // after leading white space, compared exactly
  kPrefix,           // from the first byte
  kMasked,           // from the first byte; "any" bytes must be present but are not compared
  kMp4,
  kText,
};

// One row of the table. The kMp4 and kText kinds leave the pattern empty because their matchers
// have the rule in code.
struct Signature {
  Kind kind;
  std::string_view pattern;
  // For kMasked: one byte per pattern byte, 'x' compared, '.' any. Empty: all compared.
  std::string_view mask;
  std::string_view type;
};

constexpr std::string_view kHtml = "text/html; charset=utf-8";

using namespace std::string_view_literals;

// Rows are tried from top to bottom, and kText must stay last, since it would claim most textual
// content before a later row is tried. Patterns holding a zero byte need the sv suffix: without it
// the length stops at the first zero, so "\0\0\1\0" would become an empty prefix, which matches
// everything.
constexpr Signature kSignatures[] = {
    {Kind::kHtmlTag, "<!DOCTYPE HTML", "", kHtml},
    {Kind::kHtmlTag, "<HTML", "", kHtml},
    {Kind::kHtmlTag, "<HEAD", "", kHtml},
    {Kind::kHtmlTag, "<SCRIPT", "", kHtml},
    {Kind::kHtmlTag, "<IFRAME", "", kHtml},
    {Kind::kHtmlTag, "<H1", "", kHtml},
    {Kind::kHtmlTag, "<DIV", "", kHtml},
    {Kind::kHtmlTag, "<FONT", "", kHtml},
    {Kind::kHtmlTag, "<TABLE", "", kHtml},
    {Kind::kHtmlTag, "<A", "", kHtml},
    {Kind::kHtmlTag, "<STYLE", "", kHtml},
    {Kind::kHtmlTag, "<TITLE", "", kHtml},
    {Kind::kHtmlTag, "<B", "", kHtml},
    {Kind::kHtmlTag, "<BODY", "", kHtml},
    {Kind::kHtmlTag, "<BR", "", kHtml},
    {Kind::kHtmlTag, "<P", "", kHtml},
    {Kind::kHtmlTag, "<!--", "", kHtml},
    {Kind::kExactAfterSpace, "<?xml", "", "text/xml; charset=utf-8"},
    {Kind::kPrefix, "%PDF-", "", "application/pdf"},
    {Kind::kPrefix, "%!PS-Adobe-", "", "application/postscript"},
    {Kind::kMasked, "\xFE\xFF\0\0"sv, "xx..", "text/plain; charset=utf-16be"},
    {Kind::kMasked, "\xFF\xFE\0\0"sv, "xx..", "text/plain; charset=utf-16le"},
    {Kind::kMasked, "\xEF\xBB\xBF\0"sv, "xxx.", "text/plain; charset=utf-8"},
    {Kind::kPrefix, "\0\0\1\0"sv, "", "image/x-icon"},
    {Kind::kPrefix, "\0\0\2\0"sv, "", "image/x-icon"},
    {Kind::kPrefix, "BM", "", "image/bmp"},
    {Kind::kPrefix, "GIF87a", "", "image/gif"},
    {Kind::kPrefix, "GIF89a", "", "image/gif"},
    {Kind::kMasked, "RIFF\0\0\0\0WEBPVP"sv, "xxxx....xxxxxx", "image/webp"},
    {Kind::kPrefix, "\x89PNG\r\n\x1A\n", "", "image/png"},
    {Kind::kPrefix, "\xFF\xD8\xFF", "", "image/jpeg"},
    {Kind::kMasked, "FORM\0\0\0\0AIFF"sv, "xxxx....xxxx", "audio/aiff"},
    {Kind::kMasked, "ID3", "xxx", "audio/mpeg"},
    {Kind::kMasked, "OggS\0"sv, "xxxxx", "application/ogg"},
    {Kind::kMasked, "MThd\0\0\0\6"sv, "xxxxxxxx", "audio/midi"},
    {Kind::kMasked, "RIFF\0\0\0\0AVI "sv, "xxxx....xxxx", "video/avi"},
    {Kind::kMasked, "RIFF\0\0\0\0WAVE"sv, "xxxx....xxxx", "audio/wave"},
    {Kind::kMp4, "", "", "video/mp4"},
    {Kind::kPrefix, "\x1A\x45\xDF\xA3", "", "video/webm"},
    {Kind::kMasked, "..................................LP", "..................................xx",
     "application/vnd.ms-fontobject"},
    {Kind::kPrefix, "\0\1\0\0"sv, "", "font/ttf"},
    {Kind::kPrefix, "OTTO", "", "font/otf"},
    {Kind::kPrefix, "ttcf", "", "font/collection"},
    {Kind::kPrefix, "wOFF", "", "font/woff"},
    {Kind::kPrefix, "wOF2", "", "font/woff2"},
    {Kind::kPrefix, "\x1F\x8B\x08", "", "application/x-gzip"},
    {Kind::kPrefix, "PK\3\4", "", "application/zip"},
    {Kind::kPrefix, "Rar!\x1A\x07\0"sv, "", "application/x-rar-compressed"},
    {Kind::kPrefix, "Rar!\x1A\x07\1\0"sv, "", "application/x-rar-compressed"},
    {Kind::kPrefix, "\0asm"sv, "", "application/wasm"},
    {Kind::kText, "", "", "text/plain; charset=utf-8"},
};
static_assert(std::size(kSignatures) == 51);

// MatchesMasked indexes the mask by pattern position without a bounds check, so a shorter mask
// would be read past its end. Checking here turns such a row into a build error.
constexpr bool CheckMasks() {
  for (const Signature& s : kSignatures) {
    if (s.kind == Kind::kMasked && s.mask.size() != s.pattern.size()) return false;
  }
  return true;
}
static_assert(CheckMasks(), "every masked pattern needs a mask of its length");

// Control bytes that mark content as binary; tab, line feed, form feed, carriage return and
// escape (1B) occur in text.
constexpr auto kBinaryByte = [] {
  // Indexed by unsigned byte value. 0x7F and everything from 0x80 up stay false, so UTF-8 and
  // other 8-bit text is not taken for binary.
  std::array<bool, 256> t{};
  for (int c = 0x00; c <= 0x08; ++c) t[c] = true;
  t[0x0B] = true;
  for (int c = 0x0E; c <= 0x1A; ++c) t[c] = true;
  for (int c = 0x1C; c <= 0x1F; ++c) t[c] = true;
  return t;
}();
static_assert(!kBinaryByte['\t'] && !kBinaryByte['\n'] && !kBinaryByte[0x1B] && kBinaryByte[0]);

// The byte after the tag must exist and end the name, which keeps short tags from claiming longer
// ones: "<body>" fails the "<B" row because "o" follows, and goes on to match "<BODY". Content
// that stops right after "<html" does not match.
bool MatchesHtmlTag(std::string_view rest, std::string_view tag) {
  if (rest.size() < tag.size() + 1 || !text::StartsWithIgnoreCase(rest, tag)) return false;
  char after = rest[tag.size()];
  return after == ' ' || after == '>';
}

bool MatchesMasked(std::string_view data, std::string_view pattern, std::string_view mask) {
  // Uncompared positions count towards the length too. A file of just FE FF is shorter than the
  // four-byte UTF-16 pattern, so it falls through to the text row.
  if (data.size() < pattern.size()) return false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (mask[i] == 'x' && data[i] != pattern[i]) return false;
  }
  return true;
}

// Needs at least four bytes. Each goes through unsigned char first, because a negative char would
// spread its sign bits over the higher bytes.
std::uint32_t BigEndian32(std::string_view b) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[0])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[3]));
}

// An ISO base media file whose "ftyp" box names an "mp4" brand (major or compatible).
bool MatchesMp4(std::string_view data) {
  // Twelve bytes hold the box size, "ftyp" and the major brand.
  if (data.size() < 12) return false;
  std::uint32_t box_size = BigEndian32(data);
  // The box must lie wholly within the sniffed bytes. Together with the multiple of 4, this keeps
  // every four-byte step of the loop inside the data. A size below 12 leaves no brand to look at,
  // so the result is false.
  if (box_size % 4 != 0 || box_size > data.size()) return false;
  if (data.substr(4, 4) != "ftyp") return false;
  // With a box size of 24, the brands at 8, 16 and 20 are looked at and 12 is skipped.
  for (std::size_t at = 8; at < box_size; at += 4) {
    if (at == 12) continue;  // the minor version, not a brand
    // Three letters are compared, so "mp41" and "mp42" both count.
    if (data.substr(at, 3) == "mp4") return true;
  }
  return false;
}

// True for an empty view, so an empty file, or one of white space alone, is reported as plain
// text.
bool IsText(std::string_view rest) {
  for (char c : rest) {
    if (kBinaryByte[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

}  // namespace

std::string_view SniffContentType(std::string_view data) {
  // Cutting here lets callers pass more, and also bounds the text check: a binary byte after the
  // limit has no effect.
  if (data.size() > kSniffLength) data = data.substr(0, kSniffLength);
  std::size_t first = 0;
  while (first < data.size() && text::IsHTMLSpace(data[first])) ++first;
  // If all bytes are white space, first equals the size and rest is empty, which substr allows.
  std::string_view rest = data.substr(first);

  for (const Signature& s : kSignatures) {
    bool match = false;
    switch (s.kind) {
      case Kind::kHtmlTag:
        match = MatchesHtmlTag(rest, s.pattern);
        break;
      case Kind::kExactAfterSpace:
        match = rest.starts_with(s.pattern);
        break;
      case Kind::kPrefix:
        match = data.starts_with(s.pattern);
        break;
      case Kind::kMasked:
        match = MatchesMasked(data, s.pattern, s.mask);
        break;
      case Kind::kMp4:
        match = MatchesMp4(data);
        break;
      case Kind::kText:
        match = IsText(rest);
        break;
    }
    if (match) return s.type;
  }
  // Reached only when rest holds a binary byte, as the text row takes everything else.
  return "application/octet-stream";
}

}  // namespace vellum::assets
