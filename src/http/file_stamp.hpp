#pragma once

#include <sys/stat.h>

#include <cstdint>

namespace vellum::http {

/// What an open file's status showed when a reply began to copy it: a file that still shows
/// the same later has not been truncated, rewritten or grown in between, so the bytes read
/// from it meanwhile are the file's own. (A change within one tick of the clock shows too:
/// the kernel stamps a change that follows a status query with a finer time than the one
/// that query saw.)
class FileStamp {
 public:
  /// No status taken yet.
  FileStamp() = default;
  /// The status `st` that the caller took of the file for this reply (the file's own, not
  /// that of a path that may name another file by now).
  explicit FileStamp(const struct stat& st) : taken_(st), valid_(true) {}

  bool valid() const { return valid_; }
  /// Takes the status of the open file `fd`; false when it cannot be had.
  bool Take(int fd);
  /// Whether `fd` still shows the status taken, with at least `end` bytes.
  bool StillHolds(int fd, std::int64_t end) const;
  /// Whether the status taken shows the file's data and status last changed at or before `t`.
  bool UnchangedSince(const timespec& t) const;

 private:
  struct stat taken_ {};
  bool valid_ = false;
};

}  // namespace vellum::http
