#include "assets/file_mapping.hpp"

#include <sys/mman.h>

namespace vellum::assets {

FileMapping FileMapping::Of(int fd, std::size_t size) {
  if (size == 0) return {};
  // Shared, so that the pages are the file's own and a write to the file shows in them.
  void* data = ::mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
  if (data == MAP_FAILED) return {};
  return FileMapping(data, size);
}

void FileMapping::Unmap() noexcept {
  if (data_ != nullptr) ::munmap(data_, size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace vellum::assets
