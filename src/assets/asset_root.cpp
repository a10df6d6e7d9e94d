#include "assets/asset_root.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "text/utf8.hpp"

namespace vellum::assets {

namespace {

// Whether `name` is one or more elements separated by single "/", none of them empty, "."
// or "..".
bool HasPlainElements(std::string_view name) {
  std::size_t pos = 0;
  while (true) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view element = name.substr(pos, slash - pos);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == name.size()) return true;
    pos = slash + 1;
  }
}

// Whether `name` is already in the form CleanPath gives, the common case of a request for a
// plain file name.
bool IsClean(std::string_view name) {
  if (name == "/" || name == ".") return true;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return HasPlainElements(name);
}

}  // namespace

std::string CleanPath(std::string_view name) {
  if (IsClean(name)) return std::string(name);
  const bool rooted = !name.empty() && name.front() == '/';
  std::vector<std::string_view> elements;
  std::size_t leading_dotdots = 0;  // ".." elements that nothing before them can cancel
  std::size_t pos = 0;
  while (pos <= name.size()) {
    std::size_t slash = name.find('/', pos);
    if (slash == std::string_view::npos) slash = name.size();
    const std::string_view element = name.substr(pos, slash - pos);
    pos = slash + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (elements.size() > leading_dotdots) {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);
        ++leading_dotdots;
      }
      continue;
    }
    elements.push_back(element);
  }
  if (elements.empty()) return rooted ? "/" : ".";
  std::string out;
  out.reserve(name.size() + 1);
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (rooted || i > 0) out.push_back('/');
    out.append(elements[i].data(), elements[i].size());
  }
  return out;
}

bool IsValidName(std::string_view name) {
  if (!text::ValidUtf8(name) || name.find('\0') != std::string_view::npos) return false;
  return name == "." || HasPlainElements(name);
}

AssetRoot::AssetRoot(std::string_view file_view, std::string_view directory) {
  root_dir_ = CleanPath(directory);
  if (root_dir_.front() != '/' && !file_view.empty()) {
    std::string joined(file_view);
    joined += '/';
    joined += root_dir_;
    root_dir_ = CleanPath(joined);
  }
}

std::size_t AssetRoot::PathLength(std::string_view name) const {
  return root_dir_.size() + (root_dir_.back() != '/' ? 1 : 0) + name.size();
}

void AssetRoot::FillPath(std::string_view name, char* out) const {
  char* end = std::copy(root_dir_.begin(), root_dir_.end(), out);
  if (root_dir_.back() != '/') *end++ = '/';
  end = std::copy(name.begin(), name.end(), end);
  *end = '\0';
}

namespace {

int OpenForReading(const char* path) {
  for (;;) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// Regular files this thread opened, by path. An entry stands for its file only while a stat
// of the path finds the same inode with the same rights, owner and change time (which any
// other change to its metadata moves on); otherwise the file is opened afresh.
class OpenFileCache {
 public:
  std::shared_ptr<const FileHandle> Find(const std::string& path, const struct stat& st) {
    auto it = entries_.find(path);
    if (it == entries_.end()) return nullptr;
    const Entry& e = it->second;
    if (e.dev == st.st_dev && e.ino == st.st_ino && e.mode == st.st_mode && e.uid == st.st_uid &&
        e.gid == st.st_gid && e.ctime_sec == st.st_ctim.tv_sec &&
        e.ctime_nsec == st.st_ctim.tv_nsec) {
      return e.handle;
    }
    entries_.erase(it);
    return nullptr;
  }
  void Forget(const std::string& path) { entries_.erase(path); }
  void Keep(std::string path, std::shared_ptr<const FileHandle> handle, const struct stat& st) {
    // Requests in flight hold their own references, so dropping entries never closes a
    // descriptor that is still being read.
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[std::move(path)] = {std::move(handle), st.st_dev,         st.st_ino,
                                 st.st_mode,        st.st_uid,         st.st_gid,
                                 st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
  }

 private:
  static constexpr std::size_t kMaxEntries = 64;
  struct Entry {
    std::shared_ptr<const FileHandle> handle;
    dev_t dev;
    ino_t ino;
    mode_t mode;
    uid_t uid;
    gid_t gid;
    std::int64_t ctime_sec;
    std::int64_t ctime_nsec;
  };
  std::unordered_map<std::string, Entry> entries_;
};

constexpr off_t kMaxKeptSize = 256 * 1024;

OpenFileCache& ThreadFileCache() {
  thread_local OpenFileCache cache;
  return cache;
}

}  // namespace

FileHandle AssetRoot::Open(std::string_view name) const {
  if (!IsValidName(name)) return FileHandle();
  // Most names fit the stack buffer, which spares an allocation per request.
  char stack[512];
  std::string heap;
  const std::size_t len = PathLength(name);
  char* path = stack;
  if (len >= sizeof stack) {
    heap.resize(len + 1);
    path = heap.data();
  }
  FillPath(name, path);
  const int fd = OpenForReading(path);
  return fd >= 0 ? FileHandle(fd) : FileHandle();
}

std::shared_ptr<const FileHandle> AssetRoot::OpenRegular(std::string_view name,
                                                         struct stat& st) const {
  if (!IsValidName(name)) return nullptr;
  thread_local std::string path;
  path.resize(PathLength(name));
  FillPath(name, path.data());
  OpenFileCache& cache = ThreadFileCache();
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    cache.Forget(path);
    return nullptr;
  }
  if (auto kept = cache.Find(path, st)) return kept;
  const int fd = OpenForReading(path.c_str());
  if (fd < 0) return nullptr;
  auto handle = std::make_shared<const FileHandle>(fd);
  // The status that goes with the reply is the descriptor's own.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  // Opening costs most beside small replies; large files are not kept, so that a removed
  // one never keeps its disk space for long.
  if (st.st_size <= kMaxKeptSize) cache.Keep(path, handle, st);
  return handle;
}

}  // namespace vellum::assets
