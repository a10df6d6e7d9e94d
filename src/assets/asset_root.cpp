#include "assets/asset_root.hpp"

#include <fcntl.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "assets/kept_files.hpp"
#include "http/spare_descriptors.hpp"
#include "text/bytes.hpp"
#include "text/fast_paths.hpp"
#include "text/utf8.hpp"

namespace vellum::assets {

namespace {

// Whether `element` is neither empty nor "." nor "..".
bool IsPlainElement(std::string_view element) {
  if (element.empty()) return false;
  return element.size() > 2 || element[0] != '.' || (element.size() == 2 && element[1] != '.');
}

// Reads `name` for the checks below: only a '/', a NUL or a non-ASCII byte needs a look, and
// plain bytes pass eight at a time.
class NameScan {
 public:
  NameScan(std::string_view name, bool check_bytes) : name_(name), check_bytes_(check_bytes) {}

  bool Run() {
    std::size_t i = 0;
    for (; i + 8 <= name_.size(); i += 8) {
      const std::uint64_t w = text::LoadWord(name_.data() + i);
      // A borrow may flag a byte after a true hit as well; Look judges each byte by its value.
      for (std::uint64_t marked =
               text::BytesEqual(w, 0) | text::BytesEqual(w, '/') | text::BytesNonAscii(w);
           marked != 0; marked &= marked - 1) {
        if (!Look(i + text::FirstMarkedByte(marked))) return false;
      }
    }
    for (; i < name_.size(); ++i) {
      if (!Look(i)) return false;
    }
    if (!IsPlainElement(name_.substr(start_))) return false;
    return !check_bytes_ || ascii_ || text::ValidUtf8(name_);
  }

 private:
  bool Look(std::size_t i) {
    const auto c = static_cast<unsigned char>(name_[i]);
    if (c == '/') {
      if (!IsPlainElement(name_.substr(start_, i - start_))) return false;
      start_ = i + 1;
    } else if (c == '\0') {
      if (check_bytes_) return false;
    } else if (c >= 0x80) {
      ascii_ = false;
    }
    return true;
  }

  std::string_view name_;
  bool check_bytes_;
  bool ascii_ = true;
  std::size_t start_ = 0;  // of the element being read
};

// Whether `name` is one or more elements separated by single "/", none of them empty, "."
// or ".."; with `check_bytes`, also valid UTF-8 without NUL.
bool HasPlainElements(std::string_view name, bool check_bytes) {
  return NameScan(name, check_bytes).Run();
}

// Opens for reading: non-blocking, so that a FIFO cannot stall the worker. A full descriptor
// table first costs the descriptors kept for later, so that no request fails that a server
// opening every file afresh would have served.
int OpenForReading(const char* path) {
  bool released = false;
  for (;;) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) return fd;
    if (errno == EINTR) continue;
    if ((errno == EMFILE || errno == ENFILE) && !released) {
      released = true;
      if (http::ReleaseSpareDescriptors() > 0) continue;
    }
    return -1;
  }
}

// Whether a new descriptor may be kept: only while the table is far from full, since
// descriptors are handed out lowest first. The limit is read afresh only every so many
// calls, sparing a system call on most opens: it seldom changes, and a stale value only
// keeps a few descriptors more or fewer, which the release on a full table makes good.
bool RoomToKeep(int fd) {
  constexpr unsigned kCallsPerRead = 64;
  thread_local unsigned calls = 0;
  thread_local rlim_t soft_limit = 0;
  if (calls++ % kCallsPerRead == 0) {
    rlimit limit{};
    soft_limit = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 0;
  }
  return soft_limit == RLIM_INFINITY || static_cast<rlim_t>(fd) < soft_limit / 2;
}

// Writes root/name, NUL-terminated, into `stack` when it fits, else into `heap`.
const char* JoinPath(const std::string& root, std::string_view name, char (&stack)[512],
                     std::string& heap) {
  const bool slash = root.back() != '/';
  const std::size_t len = root.size() + (slash ? 1 : 0) + name.size();
  char* path = stack;
  if (len >= sizeof stack) {
    heap.resize(len + 1);
    path = heap.data();
  }
  char* end = std::copy(root.begin(), root.end(), path);
  if (slash) *end++ = '/';
  end = std::copy(name.begin(), name.end(), end);
  *end = '\0';
  return path;
}

// What OpenRegular hands out for `file`: the descriptor, held through the whole kept file,
// and with the fast paths on its kept `bytes` and its entry when `kept`.
AssetRoot::Regular Served(std::shared_ptr<const KeptFile> file, bool kept,
                          std::shared_ptr<const std::string> bytes = nullptr) {
  const KeptFile* entry = kept && text::FastPathsOn() ? file.get() : nullptr;
  const FileHandle* handle = &file->handle;
  AssetRoot::Regular served;
  served.file = std::shared_ptr<const FileHandle>(std::move(file), handle);
  if (entry != nullptr) served.kept = KeptBody{std::move(bytes), entry};
  return served;
}

AssetRoot::Regular Missing() {
  AssetRoot::Regular missing;
  missing.missing = true;
  return missing;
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

bool IsClean(std::string_view name) {
  if (name == "/" || name == ".") return true;
  if (!name.empty() && name.front() == '/') name.remove_prefix(1);
  return HasPlainElements(name, false);
}

bool IsValidName(std::string_view name) { return name == "." || HasPlainElements(name, true); }

AssetRoot::AssetRoot(std::string_view file_view, std::string_view directory) {
  root_dir_ = CleanPath(directory);
  if (root_dir_.front() != '/' && !file_view.empty()) {
    std::string joined(file_view);
    joined += '/';
    joined += root_dir_;
    root_dir_ = CleanPath(joined);
  }
}

FileHandle AssetRoot::Open(std::string_view name) const {
  if (!IsValidName(name)) return FileHandle();
  // Most names fit the stack buffer, which spares an allocation per request.
  char stack[512];
  std::string heap;
  const int fd = OpenForReading(JoinPath(root_dir_, name, stack, heap));
  return fd >= 0 ? FileHandle(fd) : FileHandle();
}

AssetRoot::Regular AssetRoot::OpenRegular(std::string_view name, struct stat& st) const {
  if (!IsValidName(name)) return Missing();
  char stack[512];
  std::string heap;
  const char* path = JoinPath(root_dir_, name, stack, heap);
  KeptFiles& kept = KeptFiles::ForThread();
  // The stat follows the whole path from the root, so a change to any directory on the way
  // is seen as well; what it cannot reach, an open could not reach either.
  if (::stat(path, &st) != 0) {
    kept.Forget(path);
    return Missing();
  }
  if (!S_ISREG(st.st_mode)) {
    kept.Forget(path);
    return {};
  }
  if (KeptFiles::Found found = kept.Find(path, st); found.file) {
    return Served(std::move(found.file), true, std::move(found.bytes));
  }
  const int fd = OpenForReading(path);
  if (fd < 0) return Missing();
  auto file = std::make_shared<KeptFile>();
  file->handle.Reset(fd);
  // The status that goes with the reply is the descriptor's own.
  if (::fstat(fd, &st) != 0) return Missing();
  if (!S_ISREG(st.st_mode)) return {};
  const bool keep = st.st_size <= KeptFiles::kMaxSize && RoomToKeep(fd);
  if (keep) kept.Keep(path, file, st);
  return Served(std::move(file), keep);
}

}  // namespace vellum::assets
