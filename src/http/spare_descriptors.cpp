/*
 * Keeps one process-wide list of holders behind a mutex, so that a thread short of descriptors can
 * make each of them close its spares.
 */
#include "http/spare_descriptors.hpp"

#include <algorithm>
#include <mutex>
#include <vector>

namespace vellum::http {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<SpareDescriptorHolder*> holders;
};

Registry& Holders() {
  // Never destroyed: holders of worker threads may unregister while the process exits.
  static auto* registry = new Registry;
  return *registry;
}

}  // namespace

SpareDescriptorHolder::SpareDescriptorHolder() {
  Registry& r = Holders();
  std::lock_guard lock(r.mutex);
  r.holders.push_back(this);
}

SpareDescriptorHolder::~SpareDescriptorHolder() { Unregister(); }

void SpareDescriptorHolder::Unregister() {
  Registry& r = Holders();
  std::lock_guard lock(r.mutex);
  // The base destructor calls this again after a derived one has; the second call must do nothing.
  if (!registered_) return;
  registered_ = false;
  r.holders.erase(std::remove(r.holders.begin(), r.holders.end(), this), r.holders.end());
}

std::size_t ReleaseSpareDescriptors() {
  Registry& r = Holders();
  // Held across the ReleaseAll calls, so an unregistering holder waits for them; a ReleaseAll that
  // made or destroyed a holder would deadlock.
  std::lock_guard lock(r.mutex);
  std::size_t closed = 0;
  for (SpareDescriptorHolder* holder : r.holders) closed += holder->ReleaseAll();
  return closed;
}

}  // namespace vellum::http
