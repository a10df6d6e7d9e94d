#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "assets/file_handle.hpp"
#include "http/file_stamp.hpp"
#include "http/spare_descriptors.hpp"

namespace vellum::assets {

/// A file opened for a reply: its descriptor.
struct KeptFile {
  FileHandle handle;
};

/// What a reply may take from a kept file besides its descriptor.
struct KeptBody {
  /// The whole file, kept from an earlier reply, while the reply's status shows it unchanged.
  std::shared_ptr<const std::string> bytes;
  /// The file's entry, which a verified read of the whole file for the reply may give its
  /// bytes (KeptFiles::KeepBytes); null when the file is not kept.
  const KeptFile* entry = nullptr;
};

/// Descriptors of regular files that one thread opened for earlier replies, and the bytes of
/// the small ones. A kept descriptor stands for its file only while a fresh stat of the path,
/// made for the request at hand, shows the very file it was opened for, unchanged: same device
/// and inode, size, modification and change time, rights and owner. Anything else opens the
/// file afresh, so every change on disk is seen at once. Few are kept, and all are closed when
/// the process runs short of descriptors.
///
/// A file of at most kMaxBytesSize may also have its bytes kept, and an entry with bytes
/// serves a full or single-range GET without reading the file: the stat of the path and the
/// send are all that reply costs. The bytes are taken only
/// - from a read of the whole file whose status after the read is still the one the reply was
///   made for (http::FileStamp: device, inode, size, modification and change time to the
///   nanosecond), so the read holds no truncation and no rewrite that the status shows;
/// - when the file's modification and change times both lie at least kSettledFor behind the
///   wall clock, read before the read and again after the check. File systems stamp a change
///   with a coarse clock (a tick, or up to two seconds on some), so a change in the same tick
///   as the stamp may leave the stamp as it was; a file left alone that long gets a later
///   change time from any change after the read began (a write, a truncation, a change of
///   rights or owner; a file renamed over it has an inode of its own). A file changed more
///   recently is read for every reply, as one without kept bytes.
/// They are used only while the path's stat matches the entry in full, and go with it. The
/// clock before the read matters: a change made while the read runs, in the same tick as the
/// change before it, leaves the stamp as it was, and only the clock before the read shows
/// that tick to be too recent; the clock after the check alone would pass it once the worker
/// had been held up that long in between.
///
/// What stays unseen is a change that no status shows. A write through a shared writable
/// mapping updates the times only at a page's first write fault after writeback: later writes
/// to the page while it is still dirty change no time, so bytes kept in between stay until the
/// file's times next change, which after the writer's last write may be never (a read for
/// each reply would see those writes). So do writes below the file system, times that a
/// network file system takes from elsewhere, and a clock stepped back to hit the old change
/// time to the nanosecond.
///
/// At most kBytesBudget bytes per set: bytes that would pass it take the place of other
/// entries' bytes, and ReleaseAll drops the bytes with the descriptors, so an entry never
/// holds bytes without the descriptor that they were checked against.
class KeptFiles final : public http::SpareDescriptorHolder {
 public:
  static constexpr std::size_t kCapacity = 16;
  /// Larger files are opened for each reply, so that a removed one never keeps its space.
  static constexpr off_t kMaxSize = 256 * 1024;
  /// Larger files have their bytes read for each reply. The HTTP layer copies a body of this
  /// size in one piece, so a reply from kept bytes is written just as one read for it.
  static constexpr off_t kMaxBytesSize = 32 * 1024;
  /// The kept bytes of one set, all together, stay within this.
  static constexpr std::size_t kBytesBudget = 256 * 1024;
  /// How long a file must have been left alone before its bytes are kept.
  static constexpr int kSettledFor = 2;  // seconds

  KeptFiles() = default;
  ~KeptFiles() override;

  /// The calling thread's own set.
  static KeptFiles& ForThread();

  /// What Find has for a path.
  struct Found {
    std::shared_ptr<const KeptFile> file;
    /// The whole file, when kept with it.
    std::shared_ptr<const std::string> bytes;
  };
  /// The kept file of `path` (and its bytes) if `st` shows the file it was opened for;
  /// nothing otherwise, and an entry that no longer matches is dropped.
  Found Find(std::string_view path, const struct stat& st);
  /// Keeps `file`, opened from `path` with the status `st`, in place of the oldest entry when
  /// the set is full. Replies in flight hold their own references, so dropping an entry
  /// never closes a descriptor that is still read.
  void Keep(std::string_view path, std::shared_ptr<KeptFile> file, const struct stat& st);
  /// Keeps `bytes`, the whole of the kept `file` as a verified read found it (see above), with
  /// its entry; nothing when the file is no longer kept or the bytes are too many.
  void KeepBytes(const KeptFile* file, std::shared_ptr<const std::string> bytes);
  void Forget(std::string_view path);
  std::size_t size();
  /// The bytes kept, all together.
  std::size_t bytes_held();

  /// Whether `stamp` shows the file's data and status last changed at least kSettledFor ago,
  /// by the wall clock read now.
  static bool Settled(const http::FileStamp& stamp);

  std::size_t ReleaseAll() override;

 private:
  struct Entry {
    std::string path;
    std::shared_ptr<KeptFile> file;
    std::shared_ptr<const std::string> bytes;
    struct stat st {};
    void Drop() {
      file.reset();
      bytes.reset();
    }
  };
  std::size_t BytesHeld() const;

  std::mutex mutex_;  // only ReleaseAll comes from other threads
  std::array<Entry, kCapacity> entries_;
  std::size_t next_ = 0;        // the slot that Keep fills next when none is free
  std::size_t next_bytes_ = 0;  // the slot whose bytes make room next
};

}  // namespace vellum::assets
