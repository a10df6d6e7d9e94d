#include "assets/asset_root.hpp"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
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

FileHandle AssetRoot::Open(std::string_view name) const {
  if (!IsValidName(name)) return FileHandle();
  // Most names fit the stack buffer, which spares an allocation per request.
  char stack[512];
  std::string heap;
  const bool slash = root_dir_.back() != '/';
  const std::size_t len = root_dir_.size() + (slash ? 1 : 0) + name.size();
  char* path = stack;
  if (len >= sizeof stack) {
    heap.resize(len + 1);
    path = heap.data();
  }
  char* end = std::copy(root_dir_.begin(), root_dir_.end(), path);
  if (slash) *end++ = '/';
  end = std::copy(name.begin(), name.end(), end);
  *end = '\0';
  for (;;) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0) return FileHandle(fd);
    if (errno != EINTR) return FileHandle();
  }
}

}  // namespace vellum::assets
