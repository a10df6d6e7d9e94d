/*
 * Checks which media type a file extension gets from the built-in entries and from host files of
 * two kinds, glob files and type files. Most tests build an ExtensionTypeTable from two lists of
 * paths, taken from the fixtures or written to a temporary directory, and compare its lookups with
 * the expected types. Between them they cover the precedence of the sources, lookup without regard
 * to case, malformed lines, key lengths and first lookups from several threads.
 */
#include "assets/extension_type_table.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace vellum::assets {
namespace {

const std::string kDir = std::string(VELLUM_FIXTURES) + "/mime/";
// Built from kDir, which must stay above it: these globals are initialized in the order of their
// definitions.
const std::string kMissing = kDir + "no-such-file";

struct Case {
  std::string_view extension;
  // Empty when the extension must have no type.
  std::string_view want;
};

void ExpectLookups(const ExtensionTypeTable& table, const std::vector<Case>& cases) {
  for (const Case& c : cases) EXPECT_EQ(table.Lookup(c.extension), c.want) << c.extension;
}

TEST(ExtensionTypeTable, BuiltInsWithoutHostFiles) {
  // The first list holds glob files, the second type files. With none of them present, the
  // built-in entries are all there is.
  ExtensionTypeTable table({{kMissing, kMissing + "2"}, {kMissing + "3"}});
  ExpectLookups(table, {
                           {".avif", "image/avif"},
                           {".css", "text/css; charset=utf-8"},
                           {".gif", "image/gif"},
                           {".htm", "text/html; charset=utf-8"},
                           {".html", "text/html; charset=utf-8"},
                           {".jpeg", "image/jpeg"},
                           {".jpg", "image/jpeg"},
                           {".js", "text/javascript; charset=utf-8"},
                           {".json", "application/json"},
                           {".mjs", "text/javascript; charset=utf-8"},
                           {".pdf", "application/pdf"},
                           {".png", "image/png"},
                           {".svg", "image/svg+xml"},
                           {".wasm", "application/wasm"},
                           {".webp", "image/webp"},
                           {".xml", "text/xml; charset=utf-8"},
                           {".PNG", "image/png"},  // through the folded map
                           {".CsS", "text/css; charset=utf-8"},
                           {".txt", ""},
                           {"", ""},
                           {".", ""},
                           {"css", ""},
                           {"..css", ""},
                       });
  // The 16 lowercase extensions with a type above; lookups in another case add no entries.
  EXPECT_EQ(table.Size(), 16u);
}

TEST(ExtensionTypeTable, GlobFile) {
  // The missing glob file is passed over and globs2 is read. That ends the search, so neither
  // globs2-other nor mime.types adds anything.
  ExtensionTypeTable table(
      {{kMissing, kDir + "globs2", kDir + "globs2-other"}, {kDir + "mime.types"}});
  ExpectLookups(table, {
                           {".png", "image/png"},  // built-in entries win
                           {".[ch]", ""},
                           {".c", ""},
                           {".dar", "application/x-demo-archive"},  // the first line wins
                           {".DAR", "application/x-demo-archive"},
                           {"README", ""},
                           {".", ""},
                           {".a?c", ""},
                           {".b*", ""},
                           {".bad", ""},  // not a media type
                           {".nw", ""},   // empty weight
                           {".cmt", ""},
                           {".Mix", "text/x-mixed; charset=utf-8"},
                           {".mix", "text/x-mixed; charset=utf-8"},
                           {".MIX", "text/x-mixed; charset=utf-8"},
                           {".flg", "application/x-flags"},
                           {".lat", "text/plain; charset=latin1"},
                           {".crlf", "application/x-crlf"},
                           {".ÄÖ", "application/x-unicode"},
                           {".äö", "application/x-unicode"},
                           {".Äö", "application/x-unicode"},
                           {".oth", ""},   // only the first glob file that opens is read
                           {".demo", ""},  // and then no type file
                       });
}

TEST(ExtensionTypeTable, TypeFilesWhenNoGlobFileOpens) {
  // kDir is a directory, so it doesn't count as an opened glob file and the type files get their
  // turn. Unlike glob files, these are read one after another, and a later entry replaces an
  // earlier one or a built-in.
  ExtensionTypeTable table(
      {{kMissing, kDir}, {kMissing, kDir + "mime.types", kDir + "mime-second.types"}});
  ExpectLookups(table, {
                           {".demo", "text/x-demo; charset=utf-8"},
                           {".png", "image/x-demo"},  // a type file replaces a built-in
                           {".PNG", "image/x-demo"},
                           {".one", "application/x-many"},
                           {".two", "application/x-many"},
                           {".three", ""},
                           {".four", ""},
                           {".cmt", ""},
                           {".prm", "text/x-param; format=flowed; charset=utf-8"},
                           {".bt", ""},
                           {".up", "text/x-upper; charset=utf-8"},
                           {".UP", "text/x-upper; charset=utf-8"},
                           {".ind", "application/x-indented"},
                           {".rep", "application/x-replacing"},  // a later file replaces
                           {".css", "text/css; charset=utf-8"},
                       });
}

TEST(ExtensionTypeTable, OverlongLineIsSkipped) {
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vellum-types-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  {
    // The inner block closes the stream, so its buffer is written out before the table is built.
    std::ofstream out(dir / "globs2", std::ios::binary);
    out << "50:application/x-before:*.before\n";
    // At over 70 KiB this line is dropped, and reading must pick up again at the start of the next
    // one.
    out << "50:application/x-long:*.long" << std::string(70 * 1024, 'x') << "\n";
    out << "50:application/x-after:*.after";  // no final newline
  }
  ExtensionTypeTable table({{(dir / "globs2").string()}, {}});
  ExpectLookups(table, {
                           {".before", "application/x-before"},
                           {".after", "application/x-after"},
                       });
  // The 16 built-ins plus .before and .after; a higher count would mean that some of the long line
  // got in.
  EXPECT_EQ(table.Size(), 18u);
  std::filesystem::remove_all(dir);
}

// Extensions of every length around the eight bytes that are looked up as one word, each
// beside lookalikes (the same bytes in another order, one byte more or less) that are absent.
TEST(ExtensionTypeTable, ExtensionsOfEveryLength) {
  using namespace std::string_view_literals;
  std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vellum-lengths-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The dot counts towards the length: .abcdefg is exactly eight bytes, .abcdefgh the first past
  // them. The lone dot fills index 0, which the loops skip, so that .abc has index 3.
  const std::vector<std::string> extensions = {".",         ".a",         ".ab",        ".abc",
                                               ".abcd",     ".abcde",     ".abcdef",    ".abcdefg",
                                               ".abcdefgh", ".abcdefghi", ".zz\xc3\xa4"};
  {
    std::ofstream out(dir / "mime.types", std::ios::binary);
    for (std::size_t i = 1; i < extensions.size(); ++i) {
      // Gives each extension a type of its own, as in "application/x-len3 abc", so that a match
      // with the wrong entry shows.
      out << "application/x-len" << i << " " << extensions[i].substr(1) << "\n";
    }
  }
  ExtensionTypeTable table({{kMissing}, {(dir / "mime.types").string()}});
  for (std::size_t i = 1; i < extensions.size(); ++i) {
    const std::string& e = extensions[i];
    EXPECT_EQ(table.Lookup(e), "application/x-len" + std::to_string(i)) << e;
    std::string upper = e;
    // The cast is needed because toupper is undefined for negative char values, which the bytes of
    // ä can be.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(table.Lookup(upper), "application/x-len" + std::to_string(i)) << upper;
  }
  // The sv literals keep their zero bytes: ".a\0"sv has three bytes and must not match .a, as it
  // could if short keys were padded with zeros and compared without their length.
  const std::string_view absent[] = {
      "",        ".b",       ".ba",       ".acb",      ".abdc",       ".abced",
      ".abcdfe", ".bacdefg", ".abcdefhg", ".abcdefgj", ".abcdefghij", ".abcdefgh\0"sv,
      ".zz\xc3", ".a\0"sv,   "a.",        "abcd",      ".abcde ",     "\0abcd"sv,
  };
  for (std::string_view e : absent) EXPECT_EQ(table.Lookup(e), "") << e;
  std::filesystem::remove_all(dir);
}

TEST(ExtensionTypeTable, ConcurrentFirstLookupsSeeTheWholeTable) {
  ExtensionTypeTable table({{kDir + "globs2"}, {}});
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes to its own string and needs no lock.
  std::vector<std::string> got(8);
  for (std::size_t i = 0; i < got.size(); ++i) {
    // No lookup on this table comes earlier, so the threads compete for the first one.
    threads.emplace_back([&, i] { got[i] = std::string(table.Lookup(".DAR")); });
  }
  for (auto& t : threads) t.join();
  for (const std::string& g : got) EXPECT_EQ(g, "application/x-demo-archive");
}

TEST(ExtensionTypeTable, HostTableHasTheBuiltIns) {
  // Host files may retype ".css" but never remove it.
  EXPECT_TRUE(TypeByExtension(".css").starts_with("text/css")) << TypeByExtension(".css");
  EXPECT_EQ(TypeByExtension(""), "");
}

TEST(FoldExtension, AsciiAndUnicode) {
  // Letters are folded one by one: the last Σ becomes σ, not the word-final ς. After the two
  // invalid bytes, 0x41 (A) still turns into 0x61 (a).
  const Case cases[] = {
      {".TXT", ".txt"},
      {".Tar.GZ", ".tar.gz"},
      {".ÄÖÜ", ".äöü"},
      {".ΣΑΣ", ".σασ"},
      {".\xff\xfe\x41", ".\xff\xfe\x61"},  // bytes that are not UTF-8 are kept
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(FoldExtension(c.extension), c.want) << c.extension;
}

}  // namespace
}  // namespace vellum::assets
