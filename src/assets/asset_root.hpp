#pragma once

#include <string>
#include <string_view>

#include "assets/file_handle.hpp"

namespace vellum::assets {

/// The lexically shortest name equal to `name`: runs of "/" become one, "." elements go,
/// ".." removes the element before it (at the root of an absolute name it goes too), no
/// trailing "/" but for "/" itself, and "." for nothing. The file system is not consulted.
std::string CleanPath(std::string_view name);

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

  const std::string& rootDir() const { return root_dir_; }

 private:
  std::string root_dir_;
};

}  // namespace vellum::assets
