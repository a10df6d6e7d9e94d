/*
 * Compares an open file's recorded fstat result with a fresh one or a given time; both checks
 * answer false while no status is held.
 */
#include "http/file_stamp.hpp"

namespace vellum::http {
namespace {

bool Same(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool NotAfter(const timespec& a, const timespec& b) {
  return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec <= b.tv_nsec);
}

}  // namespace

bool FileStamp::Take(int fd) {
  // A failed call also invalidates any earlier stamp.
  valid_ = ::fstat(fd, &taken_) == 0;
  return valid_;
}

bool FileStamp::StillHolds(int fd, std::int64_t end) const {
  struct stat now {};
  if (!valid_ || ::fstat(fd, &now) != 0) return false;
  return now.st_size >= end && now.st_size == taken_.st_size && now.st_ino == taken_.st_ino &&
         now.st_dev == taken_.st_dev && Same(now.st_ctim, taken_.st_ctim) &&
         Same(now.st_mtim, taken_.st_mtim);
}

bool FileStamp::UnchangedSince(const timespec& t) const {
  // Both times count: a program can set mtime back, but doing so moves ctime forward.
  return valid_ && NotAfter(taken_.st_mtim, t) && NotAfter(taken_.st_ctim, t);
}

}  // namespace vellum::http
