#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "assets/file_handle.hpp"
#include "assets/kept_files.hpp"

namespace vellum::assets {

/// The lexically shortest name equal to `name`: runs of "/" become one, "." elements go,
/// ".." removes the element before it (at the root of an absolute name it goes too), no
/// trailing "/" but for "/" itself, and "." for nothing. The file system is not consulted.
std::string CleanPath(std::string_view name);

/// Whether `name` is already in the form CleanPath gives, so that CleanPath would copy it as
/// it is.
bool IsClean(std::string_view name);

/// Whether `name` may be opened below a root: valid UTF-8 without NUL, and either "." or
/// elements separated by single "/" none of which is empty, "." or "..". Such a name cannot
/// leave its root except through a symbolic link placed inside it.
bool IsValidName(std::string_view name);

/// The read-only view of one static directory. Made at start-up, shared by every request.
class AssetRoot {
 public:
  /// `directory` cleaned and, when relative, joined below `file_view` (the working
  /// directory's name); with an empty file view it stays relative to the current directory.
  AssetRoot(std::string_view file_view, std::string_view directory);

  /// Opens `name` below the root for reading: non-blocking (a FIFO must not stall the
  /// worker), close-on-exec and never as a controlling terminal. Symbolic links are
  /// followed. An invalid handle on any failure, including a name that IsValidName refuses,
  /// which never reaches the file system.
  FileHandle Open(std::string_view name) const;

  /// What OpenRegular found behind a name.
  struct Regular {
    /// The open regular file, with its status in the caller's `st`; null otherwise.
    std::shared_ptr<const FileHandle> file;
    /// The name leads nowhere (or is refused): a fresh open would fail too.
    bool missing = false;
    /// The bytes kept with `file` and its entry (which `file` keeps alive).
    KeptBody kept;
  };
  /// Like Open, for the common case of a regular file: a fresh stat of the path for this
  /// request, and the descriptor (and bytes) that the thread kept from an earlier reply when
  /// that stat shows the same unchanged file (see KeptFiles); otherwise the file is opened
  /// afresh and small ones are kept for later. With the fast paths off (text::SetFastPaths)
  /// no bytes are handed out nor offered a place. Anything but a regular file gives neither a
  /// file nor `missing`, and is left to Open.
  Regular OpenRegular(std::string_view name, struct stat& st) const;

  const std::string& rootDir() const { return root_dir_; }

 private:
  std::string root_dir_;
};

}  // namespace vellum::assets
