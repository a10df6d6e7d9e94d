#include "text/read_mostly_lock.hpp"

#include <time.h>

#include <thread>

namespace vellum::text {

std::size_t ReadMostlyLock::ThreadSlot() noexcept {
  static std::atomic<std::size_t> next_thread{0};
  thread_local const std::size_t slot =
      next_thread.fetch_add(1, std::memory_order_relaxed) % kSlots;
  return slot;
}

void ReadMostlyLock::WaitForWriter() noexcept {
  // The writer holds its mutex until it is done; passing through it is the wait.
  std::lock_guard wait(writer_);
}

void ReadMostlyLock::lock() {
  writer_.lock();
  // Readers that count themselves from now on see this and step back; the ones already
  // counted finish first. Both sides are sequentially consistent, so no reader can miss the
  // flag while the writer misses the reader.
  writing_.store(true, std::memory_order_seq_cst);
  for (Slot& slot : slots_) {
    for (unsigned tries = 0; slot.readers.load(std::memory_order_seq_cst) != 0; ++tries) {
      if (tries < 64) {
        std::this_thread::yield();
      } else {
        const timespec pause{0, 50'000};
        ::nanosleep(&pause, nullptr);
      }
    }
  }
}

void ReadMostlyLock::unlock() noexcept {
  writing_.store(false, std::memory_order_release);
  writer_.unlock();
}

}  // namespace vellum::text
