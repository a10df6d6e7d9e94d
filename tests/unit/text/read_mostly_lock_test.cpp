/*
 * Runs real threads against a lock with shared and exclusive modes, taken through the standard
 * lock guards. The tests check that readers overlap, that a writer and readers keep each other
 * out, and that data changed in two steps is never seen in between. Atomic flags carry the
 * observations between threads.
 */
#include "text/read_mostly_lock.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace vellum::text {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for `flag`.
bool Eventually(const std::atomic<bool>& flag) {
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!flag.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  // Read once more after the loop, so a flag set right at the deadline still counts.
  return flag.load();
}

TEST(ReadMostlyLock, ReadersHoldItTogether) {
  ReadMostlyLock lock;
  // Held until the test ends, so the other thread can enter only beside it.
  std::shared_lock first(lock);
  std::atomic<bool> second_in{false};
  std::thread other([&] {
    std::shared_lock second(lock);
    second_in = true;
  });
  EXPECT_TRUE(Eventually(second_in));
  other.join();
}

TEST(ReadMostlyLock, WriterWaitsForReadersAndReadersForIt) {
  ReadMostlyLock lock;
  std::atomic<bool> writing{false}, written{false}, read_after{false};
  std::thread writer;
  {
    std::shared_lock reader(lock);
    writer = std::thread([&] {
      std::unique_lock exclusive(lock);
      writing = true;
      std::this_thread::sleep_for(20ms);
      written = true;
    });
    // Gives the writer time to reach the lock. If it starts late, the check below still holds.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(writing.load());
  }
  EXPECT_TRUE(Eventually(writing));
  // Started once the writer has been inside, so it can get the lock only after the writer lets go,
  // when `written` is set.
  std::thread reader([&] {
    std::shared_lock shared(lock);
    read_after = written.load();
  });
  reader.join();
  writer.join();
  EXPECT_TRUE(read_after.load());
}

// More threads than slots, reading a pair that writers change in two steps: no reader sees
// it half changed, and no two writers overlap.
TEST(ReadMostlyLock, ReadersNeverSeeAWriteHalfDone) {
  ReadMostlyLock lock;
  // Plain variables on purpose of the test: only the lock orders access to them.
  long first = 0, second = 0;
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 80; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        // True for 4 of the 200 rounds in each thread, whatever t is, which gives the 80 * 4
        // writes expected below.
        if ((i + t) % 50 == 0) {
          std::unique_lock exclusive(lock);
          ++first;
          // Invites a switch to another thread while the two values differ.
          std::this_thread::yield();
          ++second;
        } else {
          std::shared_lock shared(lock);
          if (first != second) ++torn;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(first, 80 * 4);
  EXPECT_EQ(second, 80 * 4);
}

}  // namespace
}  // namespace vellum::text
