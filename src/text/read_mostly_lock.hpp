#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vellum::text {

/// A reader-writer lock for what every request reads and almost nothing ever changes (the
/// template table, the log's output). A shared_mutex makes every reader write the one word
/// that counts readers, so on many cores each shared hold moves that cache line from core to
/// core; here a reader counts itself in a slot of its thread's own cache line, and readers on
/// different cores write nothing in common. A writer waits until every slot is empty, and
/// readers that come meanwhile wait for it to finish. Meets the SharedMutex requirements of
/// std::unique_lock and std::shared_lock; a thread must not take the shared side twice, nor
/// release it on another thread.
class ReadMostlyLock {
 public:
  ReadMostlyLock() = default;
  ReadMostlyLock(const ReadMostlyLock&) = delete;
  ReadMostlyLock& operator=(const ReadMostlyLock&) = delete;

  void lock_shared() noexcept {
    std::atomic<std::uint32_t>& readers = slots_[ThreadSlot()].readers;
    for (;;) {
      readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writing_.load(std::memory_order_seq_cst)) return;
      readers.fetch_sub(1, std::memory_order_release);
      WaitForWriter();
    }
  }
  void unlock_shared() noexcept {
    slots_[ThreadSlot()].readers.fetch_sub(1, std::memory_order_release);
  }

  void lock();
  void unlock() noexcept;

 private:
  // Threads share a slot only beyond this many; they then share its cache line, no more.
  static constexpr std::size_t kSlots = 64;
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> readers{0};
  };

  static std::size_t ThreadSlot() noexcept;
  void WaitForWriter() noexcept;

  Slot slots_[kSlots];
  alignas(64) std::atomic<bool> writing_{false};
  std::mutex writer_;  // held by the writer from lock to unlock
};

}  // namespace vellum::text
