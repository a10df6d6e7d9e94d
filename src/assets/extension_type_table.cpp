/*
 * Resolves file-name extensions to media types through two maps, one keyed by the spelling as
 * written and one by its folded form. The first lookup fills both from the built-in list and the
 * host's files, then indexes their short keys. That index sees only what the maps hold at that
 * moment and points at the strings inside them, so nothing may be added afterwards. Later lookups
 * take no lock: the acquire load of the flag pairs with the release store that follows the build.
 */
#include "assets/extension_type_table.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>

#include "assets/media_type.hpp"
#include "text/ascii.hpp"

namespace vellum::assets {
namespace {

struct BuiltIn {
  std::string_view extension;
  std::string_view type;
};

// Added before any host file. A glob file cannot change the type of these exact spellings, because
// ReadGlobLine skips extensions already present, whereas a type file replaces them.
constexpr BuiltIn kBuiltIns[] = {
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
};

// Bounds the memory one line can take; a line of exactly this length, counting a trailing "\r", is
// still accepted.
constexpr std::size_t kMaxLine = 64 * 1024;

// Calls `line` for each line of the regular file at `path` (without its "\n" or "\r\n").
// A line longer than kMaxLine is skipped whole; a read error ends the file early, keeping
// what was read. Returns false when the file cannot be opened or is not a regular file,
// so that a directory or a FIFO in a file's place counts as absent and never blocks.
template <class OnLine>
bool ReadLines(const std::string& path, OnLine&& line) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  // The check is made on the open descriptor, so the file examined is the very one that is read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  // Carries an unfinished line from one read to the next: "ab" at the end of one buffer and "c\n"
  // at the start of the next give "abc".
  std::string pending;
  bool overlong = false;
  // Strips "\r" from the joined line, so a "\r\n" split between two reads is handled too. The view
  // passed on is valid only during the call, since the buffer is then reused.
  auto finish = [&] {
    if (!overlong) {
      std::string_view l = pending;
      if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
      line(l);
    }
    pending.clear();
    overlong = false;
  };
  std::array<char, 32 * 1024> buf;
  for (;;) {
    ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf.data(), static_cast<std::size_t>(n));
    while (!chunk.empty()) {
      std::size_t nl = chunk.find('\n');
      // Without a newline, `nl` is npos and the piece is the rest of the chunk.
      std::string_view piece = chunk.substr(0, nl);
      if (!overlong) {
        if (pending.size() + piece.size() > kMaxLine) {
          // The remaining pieces of this line are dropped until its newline, where finish() clears
          // the flag without reporting anything.
          overlong = true;
          pending.clear();
        } else {
          pending.append(piece);
        }
      }
      if (nl == std::string_view::npos) break;
      finish();
      chunk.remove_prefix(nl + 1);
    }
  }
  // Delivers a last line that has no newline; an overlong one has left `pending` empty and stays
  // unreported.
  if (!pending.empty()) finish();
  ::close(fd);
  return true;
}

// The bytes of `s` (at most eight) in one word: for a given length, different texts give
// different words, since the loads together cover every byte.
inline std::uint64_t PackShort(std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  // Two four-byte loads, which overlap below eight bytes: ".html" gives ".htm" in one half and
  // "html" in the other.
  if (n >= 4) return load(p, std::uint32_t{}) | load(p + n - 4, std::uint32_t{}) << 32;
  if (n >= 1) {
    // First, middle and last byte cover lengths one to three: ".js" takes indexes 0, 1 and 2,
    // while a two-byte text repeats its second byte.
    return static_cast<unsigned char>(p[0]) |
           std::uint64_t{static_cast<unsigned char>(p[n / 2])} << 8 |
           std::uint64_t{static_cast<unsigned char>(p[n - 1])} << 16;
  }
  return 0;
}

bool IsAscii(std::string_view s) {
  return std::all_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

MediaTypeFiles MediaTypeFiles::System() {
  return MediaTypeFiles{
      .glob_files = {"/usr/local/share/mime/globs2", "/usr/share/mime/globs2"},
      .type_files = {"/etc/mime.types", "/etc/apache2/mime.types", "/etc/apache/mime.types",
                     "/etc/httpd/conf/mime.types"},
  };
}

std::string FoldExtension(std::string_view extension) {
  std::string out;
  out.reserve(extension.size());
  if (IsAscii(extension)) {
    for (char c : extension) out += text::AsciiLower(c);
    return out;
  }
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(extension.data());
  auto left = static_cast<utf8proc_ssize_t>(extension.size());
  while (left > 0) {
    utf8proc_int32_t cp = 0;
    utf8proc_ssize_t n = utf8proc_iterate(p, left, &cp);
    // A byte that does not decode is copied unchanged and decoding resumes at the next one, so the
    // loop advances even on broken input.
    if (n <= 0) {
      out += static_cast<char>(*p);
      ++p;
      --left;
      continue;
    }
    // Four bytes hold any UTF-8 code point. The lower-case form may differ in length, as when the
    // three-byte Kelvin sign becomes "k", so the result is built separately.
    std::array<utf8proc_uint8_t, 4> enc{};
    utf8proc_ssize_t m = utf8proc_encode_char(utf8proc_tolower(cp), enc.data());
    out.append(reinterpret_cast<const char*>(enc.data()), static_cast<std::size_t>(m));
    p += n;
    left -= n;
  }
  return out;
}

ExtensionTypeTable::ExtensionTypeTable(MediaTypeFiles files) : files_(std::move(files)) {}

// A type that TableMediaType rejects leaves both maps untouched. Spellings that differ only in
// case keep separate exact entries but share one folded entry, which holds the type added last.
void ExtensionTypeTable::Add(std::string_view extension, std::string_view type) const {
  std::optional<std::string> stored = TableMediaType(type);
  if (!stored) return;
  folded_.insert_or_assign(FoldExtension(extension), *stored);
  // Moves the text, so it has to come after the copy into the folded map.
  exact_.insert_or_assign(std::string(extension), std::move(*stored));
}

// "50:text/x-c:*.c:cs" yields the fields "50", "text/x-c" and "*.c"; splitting stops after three,
// so flags are ignored. The weight is not compared: for one spelling, the first line wins.
void ExtensionTypeTable::ReadGlobLine(std::string_view line) const {
  // weight:type:glob[:flags...]
  std::array<std::string_view, 3> field;
  std::size_t count = 0;
  for (std::size_t start = 0; count < field.size();) {
    std::size_t colon = line.find(':', start);
    field[count++] = line.substr(start, colon == std::string_view::npos ? colon : colon - start);
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (count < 3 || field[0].empty() || field[0].front() == '#') return;
  std::string_view glob = field[2];
  if (glob.size() < 3 || !glob.starts_with("*.")) return;
  std::string_view extension = glob.substr(1);
  // Lookups compare literal text, so a pattern such as "*.[ch]" could never match as a key.
  if (extension.find_first_of("?*[") != std::string_view::npos) return;
  // Glob files list higher weights first, and built-in entries always win.
  if (exact_.find(extension) != exact_.end()) return;
  Add(extension, field[1]);
}

// "text/html html htm" adds ".html" and ".htm"; a type with no extensions adds nothing.
void ExtensionTypeTable::ReadTypeLine(std::string_view line) const {
  std::vector<std::string_view> fields;
  for (std::size_t i = 0; i < line.size();) {
    while (i < line.size() && text::IsAsciiSpace(line[i])) ++i;
    std::size_t start = i;
    while (i < line.size() && !text::IsAsciiSpace(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  // The size test comes first because a blank line has no first field to inspect.
  if (fields.size() < 2 || fields[0].front() == '#') return;
  std::string extension;
  for (std::size_t i = 1; i < fields.size(); ++i) {
    if (fields[i].front() == '#') break;
    extension.assign(".").append(fields[i]);
    Add(extension, fields[0]);
  }
}

// The product wraps at 64 bits, and its upper half is used because more of the input's bits reach
// it. Masking works as a remainder since the slot count is a power of two.
std::size_t ExtensionTypeTable::ShortKeys::Home(std::uint64_t word, std::size_t size) const {
  return static_cast<std::size_t>(((word ^ size) * 0x9E3779B97F4A7C15) >> 32) & mask_;
}

void ExtensionTypeTable::ShortKeys::Fill(const Map& map) {
  std::size_t count = 0;
  for (const auto& [key, type] : map) count += key.size() <= kMostBytes ? 1 : 0;
  // More than twice the count, rounded up to a power of two: 16 keys give 33, hence 64 slots. An
  // empty map still gets one free slot, which Find needs in order to stop.
  slots_.assign(std::bit_ceil(2 * count + 1), Slot{});
  mask_ = slots_.size() - 1;
  for (const auto& [key, type] : map) {
    if (key.size() > kMostBytes) continue;
    const std::uint64_t word = PackShort(key);
    std::size_t i = Home(word, key.size());
    while (slots_[i].type != nullptr) i = (i + 1) & mask_;
    slots_[i] = Slot{word, key.size(), &type};
  }
}

inline const std::string* ExtensionTypeTable::ShortKeys::Find(std::string_view key) const {
  const std::uint64_t word = PackShort(key);
  // Never full, so an empty slot ends every search.
  for (std::size_t i = Home(word, key.size());; i = (i + 1) & mask_) {
    const Slot& slot = slots_[i];
    if (slot.type == nullptr) return nullptr;
    // The size must match too: "a" and "aa" pack into the same word.
    if (slot.word == word && slot.size == key.size()) return slot.type;
  }
}

// PackShort covers at most eight bytes, so ".geojson" goes through the short keys and ".markdown",
// with nine, through the map.
inline const std::string* ExtensionTypeTable::Find(const Map& map, const ShortKeys& short_keys,
                                                   std::string_view key) {
  if (key.size() <= ShortKeys::kMostBytes) return short_keys.Find(key);
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &it->second;
}

void ExtensionTypeTable::Build() const {
  ReadFiles();
  exact_short_.Fill(exact_);
  folded_short_.Fill(folded_);
}

void ExtensionTypeTable::ReadFiles() const {
  for (const BuiltIn& b : kBuiltIns) Add(b.extension, b.type);
  for (const std::string& path : files_.glob_files) {
    // Opening is enough to end the search, even if the file adds no entry or a read fails midway.
    if (ReadLines(path, [this](std::string_view l) { ReadGlobLine(l); })) return;
  }
  for (const std::string& path : files_.type_files) {
    ReadLines(path, [this](std::string_view l) { ReadTypeLine(l); });
  }
}

void ExtensionTypeTable::BuildOnce() const {
  std::call_once(build_once_, [this] { Build(); });
  // Reached only once the build has completed; if it throws, the flag stays false and the next
  // lookup tries again.
  built_.store(true, std::memory_order_release);
}

std::string_view ExtensionTypeTable::Lookup(std::string_view extension) const {
  EnsureBuilt();
  // The written spelling goes first, so ".C" and ".c" can have different types.
  if (const std::string* type = Find(exact_, exact_short_, extension)) return *type;
  // Most misses are short ASCII extensions: fold them on the stack.
  std::array<char, 32> small;
  const std::string* type = nullptr;
  if (extension.size() <= small.size() && IsAscii(extension)) {
    std::transform(extension.begin(), extension.end(), small.begin(), text::AsciiLower);
    type = Find(folded_, folded_short_, std::string_view(small.data(), extension.size()));
  } else {
    // The temporary key may die here, since the pointer returned leads into the map.
    type = Find(folded_, folded_short_, FoldExtension(extension));
  }
  return type == nullptr ? std::string_view() : std::string_view(*type);
}

std::size_t ExtensionTypeTable::Size() const {
  EnsureBuilt();
  return exact_.size();
}

std::string_view TypeByExtension(std::string_view extension) {
  // Never destroyed, so request threads may still look types up while the process exits.
  static const auto* table = new ExtensionTypeTable(MediaTypeFiles::System());
  return table->Lookup(extension);
}

}  // namespace vellum::assets
