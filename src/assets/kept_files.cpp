/*
 * Lets a thread reuse open files, and the bytes of small ones, from one request to the next. Keep
 * stores a file with its status, Find hands it out only while a fresh status still matches, and
 * KeepBytes attaches contents to it later. These calls take the mutex themselves, while BytesHeld
 * relies on its caller holding it.
 */
#include "assets/kept_files.hpp"

#include <time.h>

#include <utility>

namespace vellum::assets {
namespace {

// The change time reveals a rewrite that kept the size and put the modification time back.
bool SameFile(const struct stat& a, const struct stat& b) {
  return S_ISREG(b.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino &&
         a.st_size == b.st_size && a.st_mode == b.st_mode && a.st_uid == b.st_uid &&
         a.st_gid == b.st_gid && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
         a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ctim.tv_sec == b.st_ctim.tv_sec &&
         a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

KeptFiles::~KeptFiles() { Unregister(); }

KeptFiles& KeptFiles::ForThread() {
  thread_local KeptFiles kept;
  return kept;
}

KeptFiles::Found KeptFiles::Find(std::string_view path, const struct stat& st) {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (!e.file || e.path != path) continue;
    if (SameFile(e.st, st)) return {e.file, e.bytes};
    e.Drop();
    // Searching further is pointless, as Keep gives a path at most one entry.
    return {};
  }
  return {};
}

void KeptFiles::Keep(std::string_view path, std::shared_ptr<KeptFile> file, const struct stat& st) {
  // Declared before the lock because locals are destroyed in reverse order.
  std::shared_ptr<const KeptFile> dropped;  // closed after the lock is given up
  std::lock_guard lock(mutex_);
  Entry* slot = nullptr;
  for (Entry& e : entries_) {
    if (e.file && e.path == path) {
      slot = &e;
      break;
    }
    // A free slot is only noted, since a later entry may already hold this path.
    if (!e.file && slot == nullptr) slot = &e;
  }
  if (slot == nullptr) {
    // With all slots taken, they are replaced in rotation, regardless of use.
    slot = &entries_[next_];
    next_ = (next_ + 1) % kCapacity;
  }
  dropped = std::exchange(slot->file, std::move(file));
  slot->bytes.reset();
  slot->path.assign(path);
  slot->st = st;
}

void KeptFiles::KeepBytes(const KeptFile* file, std::shared_ptr<const std::string> bytes) {
  if (file == nullptr || !bytes || bytes->size() > static_cast<std::size_t>(kMaxBytesSize)) return;
  std::lock_guard lock(mutex_);
  Entry* entry = nullptr;
  for (Entry& e : entries_) {
    // Matched by identity, not path: another file may have taken the entry since these bytes were
    // read.
    if (e.file.get() == file) entry = &e;
  }
  if (entry == nullptr || entry->bytes || static_cast<off_t>(bytes->size()) != entry->st.st_size) {
    return;
  }
  // Other entries give up their bytes in turn until these fit; each is far below the budget.
  while (BytesHeld() + bytes->size() > kBytesBudget) {
    // Only the bytes go; the entry's file remains available to Find.
    entries_[next_bytes_].bytes.reset();
    next_bytes_ = (next_bytes_ + 1) % kCapacity;
  }
  entry->bytes = std::move(bytes);
}

void KeptFiles::Forget(std::string_view path) {
  std::lock_guard lock(mutex_);
  for (Entry& e : entries_) {
    if (e.file && e.path == path) e.Drop();
  }
}

std::size_t KeptFiles::size() {
  std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.file ? 1 : 0;
  return n;
}

std::size_t KeptFiles::bytes_held() {
  std::lock_guard lock(mutex_);
  return BytesHeld();
}

std::size_t KeptFiles::BytesHeld() const {
  std::size_t n = 0;
  for (const Entry& e : entries_) n += e.bytes ? e.bytes->size() : 0;
  return n;
}

// Two writes close together can leave equal timestamps, so the stamp is tested against a moment
// kSettledFor seconds ago. An unreadable clock counts as not settled.
bool KeptFiles::Settled(const http::FileStamp& stamp) {
  timespec now{};
  if (::clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  now.tv_sec -= kSettledFor;
  return stamp.UnchangedSince(now);
}

std::size_t KeptFiles::ReleaseAll() {
  std::lock_guard lock(mutex_);
  std::size_t closed = 0;
  for (Entry& e : entries_) {
    // A reply in flight may still hold the descriptor; it closes when that reply ends.
    if (e.file) ++closed;
    e.Drop();
  }
  return closed;
}

}  // namespace vellum::assets
