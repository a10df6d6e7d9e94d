#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>

namespace vellum {

/// Test input copied to a heap block of exactly its size, with no terminator or slack after
/// it, so that the sanitizers report a read even one byte past the end.
class ExactCopy {
 public:
  explicit ExactCopy(std::string_view s)
      : size_(s.size()), data_(std::make_unique_for_overwrite<char[]>(s.size())) {
    if (size_ > 0) std::memcpy(data_.get(), s.data(), size_);
  }

  /// The whole copy.
  std::string_view view() const { return {data_.get(), size_}; }
  /// The first `n` bytes of the copy, for feeding a prefix.
  std::string_view view(std::size_t n) const { return {data_.get(), n < size_ ? n : size_}; }

 private:
  std::size_t size_;
  std::unique_ptr<char[]> data_;
};

}  // namespace vellum
