#pragma once

#include <cstddef>
#include <utility>

namespace vellum::assets {

/// A read-only shared mapping of a whole file, unmapped when it goes. It is a window onto the
/// file's pages, never a copy, so every change written to the file shows in it at once.
/// Nothing in user space reads through it: a file truncated after it was mapped turns such a
/// read into SIGBUS, whereas the kernel copying from it for a send only fails that send.
class FileMapping {
 public:
  FileMapping() = default;
  /// Maps the first `size` bytes of the open file `fd`, with its pages faulted in now rather
  /// than at the first send; empty when the file cannot be mapped (or `size` is 0).
  static FileMapping Of(int fd, std::size_t size);

  FileMapping(FileMapping&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}
  FileMapping& operator=(FileMapping&& other) noexcept {
    if (this != &other) {
      Unmap();
      data_ = std::exchange(other.data_, nullptr);
      size_ = std::exchange(other.size_, 0);
    }
    return *this;
  }
  FileMapping(const FileMapping&) = delete;
  FileMapping& operator=(const FileMapping&) = delete;
  ~FileMapping() { Unmap(); }

  /// The first mapped byte, for the kernel only; null when nothing is mapped.
  const void* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }

 private:
  FileMapping(void* data, std::size_t size) : data_(data), size_(size) {}
  void Unmap() noexcept;

  void* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace vellum::assets
