/*
 * Checks SniffContentType with tables of leading bytes and the media type each must give. Every
 * row goes through ExpectSniffs and Sniff, and the tests split the rules by kind: HTML tags, fixed
 * and masked signatures, the MP4 brand list, and the fallback that chooses between text and
 * binary. Rows that just miss a signature show which fallback they land in.
 */
#include "assets/sniff_content_type.hpp"

#include <gtest/gtest.h>

#include "support/exact_copy.hpp"

#include <memory>
#include <string>

namespace vellum::assets {
namespace {

using namespace std::string_literals;

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";
constexpr std::string_view kBinary = "application/octet-stream";

struct Case {
  std::string data;
  std::string_view want;
};

std::string_view Sniff(const std::string& data) {
  const ExactCopy copy(data);
  // The result outlives `copy`, so the type returned must not be a view into the sniffed data.
  return SniffContentType(copy.view());
}

void ExpectSniffs(const std::vector<Case>& cases) {
  // PrintToString escapes unprintable bytes, which keeps a failure readable for binary rows.
  for (const Case& c : cases) EXPECT_EQ(Sniff(c.data), c.want) << testing::PrintToString(c.data);
}

TEST(SniffContentType, HtmlTags) {
  ExpectSniffs({
      {"<!DOCTYPE HTML>", kHtml},
      {"<!doctype html>", kHtml},
      {"<HTML>", kHtml},
      {"<head>", kHtml},
      {"<script src=x>", kHtml},
      {"<iframe>", kHtml},
      {"<h1>", kHtml},
      {"<div class=a>", kHtml},
      {"<font>", kHtml},
      {"<table>", kHtml},
      {"<a href=x>", kHtml},
      {"<style>", kHtml},
      {"<title>", kHtml},
      {"<b>", kHtml},
      {"<body>", kHtml},
      {"<br>", kHtml},
      {"<p>", kHtml},
      {"<!-- c -->", kHtml},
      {"<!-->", kHtml},
      {"   \t\r\n\f<html>", kHtml},  // leading white space is skipped
      {"<HTMLX>", kText},            // the byte after the tag must be a space or ">"
      {"<html", kText},              // and must be present
      {"<p\t>", kText},
      {"<h2>", kText},
      {"\v<html>", kBinary},  // vertical tab is not white space but a binary byte
      {"<HTM\xcc>", kText},   // only letters compare without regard to case
  });
}

TEST(SniffContentType, Signatures) {
  // The `s` suffix keeps zero bytes that a plain literal would lose at the first NUL. Some
  // literals are split because a hex escape takes every hex digit after it: "\xFE" followed
  // directly by "A" would be read as one escape.
  ExpectSniffs({
      {"<?xml version=\"1.0\"?>", "text/xml; charset=utf-8"},
      {"  <?xml", "text/xml; charset=utf-8"},
      {"<?XML version=\"1.0\"?>", kText},
      {"%PDF-1.7", "application/pdf"},
      {" %PDF-1.7", kText},  // prefixes start at the first byte
      {"%!PS-Adobe-3.0", "application/postscript"},
      {"\xFE\xFF\0A"s, "text/plain; charset=utf-16be"},
      {"\xFF\xFE"
       "A\0"s,
       "text/plain; charset=utf-16le"},
      {"\xEF\xBB\xBF"
       "A",
       "text/plain; charset=utf-8"},
      {"\0\0\1\0\1\0"s, "image/x-icon"},
      {"\0\0\2\0\1\0"s, "image/x-icon"},
      {"BM\x36\x10", "image/bmp"},
      {"GIF87a\1\0"s, "image/gif"},
      {"GIF89a\1\0"s, "image/gif"},
      {"RIFF\x10\0\0\0WEBPVP8 "s, "image/webp"},
      {"\x89PNG\r\n\x1A\n\0\0\0\rIHDR"s, "image/png"},
      {"\xFF\xD8\xFF\xE0", "image/jpeg"},
      {"FORM\0\0\0\x10"
       "AIFFCOMM"s,
       "audio/aiff"},
      {"ID3\4\0"s, "audio/mpeg"},
      {"OggS\0\2"s, "application/ogg"},
      {"MThd\0\0\0\6\0\1"s, "audio/midi"},
      {"RIFF\x10\0\0\0"
       "AVI LIST"s,
       "video/avi"},
      {"RIFF\x10\0\0\0WAVEfmt "s, "audio/wave"},
      {"\x1A\x45\xDF\xA3\x01", "video/webm"},
      {std::string(34, '\1') + "LP", "application/vnd.ms-fontobject"},
      {"\0\1\0\0\0\x10"s, "font/ttf"},
      {"OTTO\0\x10"s, "font/otf"},
      {"ttcf\0\1"s, "font/collection"},
      {"wOFF\0\1"s, "font/woff"},
      {"wOF2\0\1"s, "font/woff2"},
      {"\x1F\x8B\x08\0"s, "application/x-gzip"},
      {"PK\3\4\x14\0"s, "application/zip"},
      {"Rar!\x1A\x07\0\xCF"s, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\1\0"s, "application/x-rar-compressed"},
      {"\0asm\1\0\0\0"s, "application/wasm"},
  });
}

TEST(SniffContentType, MaskedPatternsNeedEveryByte) {
  // Each row falls just short. The WEBP row has 13 bytes where the pattern runs to "VP" at 12 and
  // 13, and "LP" stands at offset 33 instead of 34. Without a match the text rule decides: FE FF
  // alone is text, and a NUL after it makes it binary.
  ExpectSniffs({
      {"\xFE\xFF", kText},  // two bytes of a four-byte pattern
      {"\xFE\xFF\0"s, kBinary},
      {"\xEF\xBB\xBF", kText},
      {"RIFF\x10\0\0\0WEBPV"s, kBinary},
      {std::string(33, 'a') + "LP", kText},
      {"ID3", "audio/mpeg"},
  });
}

// Builds an ftyp box with a size field that need not match the real length, so that wrong sizes
// can be tested.
std::string Mp4(std::uint32_t box_size, std::string brands) {
  std::string out;
  // Writes the size with the highest byte first: 24 becomes 00 00 00 18.
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(box_size >> shift & 0xFF);
  return out + "ftyp" + brands;
}

TEST(SniffContentType, Mp4) {
  // Brands are four bytes each, the major one at offset 8 and the compatible ones from 16 on. In
  // the third row "mp41" lands at 12 and is skipped. The box of 18 really has 18 bytes, so only
  // the multiple-of-4 rule rejects it, and the box of 12 ends right after its major brand.
  ExpectSniffs({
      {Mp4(16, "mp42\0\0\0\0"s), "video/mp4"},  // major brand
      {Mp4(24,
           "isom\0\0\2\0"
           "avc1mp41"s),
       "video/mp4"},  // a compatible brand
      {Mp4(16,
           "isom"
           "mp41"),
       kBinary},                                // offset 12 is the minor version
      {Mp4(32, "mp42\0\0\0\0"s), kBinary},      // box larger than the data
      {Mp4(18, "mp42\0\0\0\0\0\0"s), kBinary},  // box size not a multiple of 4
      {Mp4(12, "mp42"), "video/mp4"},
      {Mp4(8, "mp4"), kBinary},  // fewer than 12 bytes
      {"\0\0\0\x10"
       "ftip"
       "mp42\0\0\0\0"s,
       kBinary},
  });
}

TEST(SniffContentType, TextRule) {
  // Of the control bytes around it, 0x1B alone passes as text; 1A and 1C do not. The window is 512
  // bytes: a NUL at index 512 is not seen, one at index 511 is, and a tag after 600 spaces lies
  // too far in to make the data HTML.
  ExpectSniffs({
      {"", kText},
      {" \t\r\n\f", kText},
      {"hello, world\n", kText},
      {"caf\xC3\xA9 \x1B[0m", kText},  // UTF-8 and escape are text
      {"a\0b"s, kBinary},
      {"a\x08", kBinary},
      {"a\x0B", kBinary},
      {"a\x0E", kBinary},
      {"a\x1A", kBinary},
      {"a\x1C", kBinary},
      {"a\x1F", kBinary},
      {"\0"s, kBinary},
      {std::string(512, 'a') + '\0', kText},  // only the first 512 bytes count
      {std::string(511, 'a') + '\0', kBinary},
      {std::string(600, ' ') + "<html>", kText},
  });
}

}  // namespace
}  // namespace vellum::assets
