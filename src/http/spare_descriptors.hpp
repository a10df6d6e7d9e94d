#pragma once

#include <cstddef>

namespace vellum::http {

/// Something that keeps descriptors open only to save work later (such as files kept open
/// between requests) and closes them when the process runs short. Holders register for their
/// lifetime; ReleaseAll may be called from any thread.
class SpareDescriptorHolder {
 public:
  SpareDescriptorHolder();
  virtual ~SpareDescriptorHolder();
  SpareDescriptorHolder(const SpareDescriptorHolder&) = delete;
  SpareDescriptorHolder& operator=(const SpareDescriptorHolder&) = delete;

  /// Closes every descriptor held for later use; returns how many were closed.
  virtual std::size_t ReleaseAll() = 0;

 protected:
  /// Leaves the registry; a derived holder calls it first in its destructor, so that no
  /// ReleaseAll reaches it half destroyed.
  void Unregister();

 private:
  bool registered_ = true;
};

/// Makes every holder give back what it keeps; returns how many descriptors were closed.
/// Called when an open or an accept finds the descriptor table full.
std::size_t ReleaseSpareDescriptors();

}  // namespace vellum::http
