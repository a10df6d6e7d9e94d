#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vellum::assets {

/// The host files that name media types, in the order the table tries them.
struct MediaTypeFiles {
  /// Shared-MIME-info glob files ("weight:type:glob" lines); the first that opens is the
  /// only host file read.
  std::vector<std::string> glob_files;
  /// "type ext ext ..." files, read in order (later entries replace earlier ones) only when
  /// no glob file could be opened.
  std::vector<std::string> type_files;

  /// The files of a Linux host, in vellum's order.
  static MediaTypeFiles System();
};

/// Maps file-name extensions (".css", with the dot) to media types: sixteen built-in entries
/// plus what the given host files add. The files are read once, on the first lookup, while
/// concurrent lookups wait; afterwards lookups read the maps without a lock or a call.
class ExtensionTypeTable {
 public:
  explicit ExtensionTypeTable(MediaTypeFiles files);
  ExtensionTypeTable(const ExtensionTypeTable&) = delete;
  ExtensionTypeTable& operator=(const ExtensionTypeTable&) = delete;

  /// The media type for `extension` as written, else for its lower-case form; empty when the
  /// table has none. The view points into the table and lives as long as it does.
  /// Safe to call from any number of threads at once.
  std::string_view Lookup(std::string_view extension) const;

  /// The number of extensions in the exact map (builds the table if needed).
  std::size_t Size() const;

 private:
  struct Hash {
    using is_transparent = void;
    // FNV-1a: keys are extensions of a few bytes, which a general string hash takes longer
    // over than the rest of the lookup. Only the host's files choose the keys.
    std::size_t operator()(std::string_view s) const noexcept {
      std::uint64_t h = 0xcbf29ce484222325;
      for (char c : s) h = (h ^ static_cast<unsigned char>(c)) * 0x100000001b3;
      return static_cast<std::size_t>(h);
    }
  };
  using Map = std::unordered_map<std::string, std::string, Hash, std::equal_to<>>;

  // The entries of a complete map whose keys have at most eight bytes (nearly all), each key
  // packed into a word, in open addressing at most half full: a lookup is a multiplication
  // and mostly one comparison of words, where the map would hash and compare texts.
  class ShortKeys {
   public:
    static constexpr std::size_t kMostBytes = 8;
    void Fill(const Map& map);
    /// The type stored for `key` (of at most kMostBytes), or null.
    const std::string* Find(std::string_view key) const;

   private:
    struct Slot {
      std::uint64_t word = 0;
      std::size_t size = 0;
      const std::string* type = nullptr;  // null: empty
    };
    std::size_t Home(std::uint64_t word, std::size_t size) const;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
  };
  // The type for `key` in `map`, looked up through `short_keys` when it is short enough.
  static const std::string* Find(const Map& map, const ShortKeys& short_keys, std::string_view key);

  void Build() const;
  void ReadFiles() const;
  void ReadGlobLine(std::string_view line) const;
  void ReadTypeLine(std::string_view line) const;
  void Add(std::string_view extension, std::string_view type) const;
  void EnsureBuilt() const {
    if (!built_.load(std::memory_order_acquire)) BuildOnce();
  }
  void BuildOnce() const;

  MediaTypeFiles files_;
  mutable std::once_flag build_once_;
  // Set once the maps are complete; seen set, they are read without further ado.
  mutable std::atomic<bool> built_{false};
  mutable Map exact_;
  mutable Map folded_;
  mutable ShortKeys exact_short_;
  mutable ShortKeys folded_short_;
};

/// The media type for a file-name extension such as ".css" (with its leading dot), or empty.
/// Uses the process-wide table over the host's files, built on the first call; the view
/// stays valid until the process ends.
std::string_view TypeByExtension(std::string_view extension);

/// `extension` in lower case: only A to Z change when it is all ASCII, full Unicode
/// lower-casing otherwise (bytes that are not UTF-8 are kept).
std::string FoldExtension(std::string_view extension);

}  // namespace vellum::assets
