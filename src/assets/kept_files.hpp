#pragma once

#include <sys/stat.h>

#include <array>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "assets/file_handle.hpp"
#include "http/spare_descriptors.hpp"

namespace vellum::assets {

/// A file opened for a reply: its descriptor.
struct KeptFile {
  FileHandle handle;
};

/// Descriptors of regular files that one thread opened for earlier replies. A kept descriptor
/// stands for its file only while a fresh stat of the path, made for the request at hand,
/// shows the very file it was opened for, unchanged: same device and inode, size,
/// modification and change time, rights and owner. Anything else opens the file afresh, so
/// every change on disk is seen at once; the bytes are still read for every reply. Few are
/// kept, and all are closed when the process runs short of descriptors.
class KeptFiles final : public http::SpareDescriptorHolder {
 public:
  static constexpr std::size_t kCapacity = 16;
  /// Larger files are opened for each reply, so that a removed one never keeps its space.
  static constexpr off_t kMaxSize = 256 * 1024;

  KeptFiles() = default;
  ~KeptFiles() override;

  /// The calling thread's own set.
  static KeptFiles& ForThread();

  /// The kept file of `path` if `st` shows the file it was opened for; null otherwise, and an
  /// entry that no longer matches is dropped.
  std::shared_ptr<const KeptFile> Find(std::string_view path, const struct stat& st);
  /// Keeps `file`, opened from `path` with the status `st`, in place of the oldest entry when
  /// the set is full. Replies in flight hold their own references, so dropping an entry
  /// never closes a descriptor that is still read.
  void Keep(std::string_view path, std::shared_ptr<KeptFile> file, const struct stat& st);
  void Forget(std::string_view path);
  std::size_t size();

  std::size_t ReleaseAll() override;

 private:
  struct Entry {
    std::string path;
    std::shared_ptr<KeptFile> file;
    struct stat st {};
  };

  std::mutex mutex_;  // only ReleaseAll comes from other threads
  std::array<Entry, kCapacity> entries_;
  std::size_t next_ = 0;  // the slot that Keep fills next when none is free
};

}  // namespace vellum::assets
