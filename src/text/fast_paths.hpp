#pragma once

#include <atomic>

namespace vellum::text {

// Every fast path that has a switch stands for a general path that gives the same result
// (the request parser's readers for the common shapes of lines, the client address's vector
// scan, the HTTP layer's queue of the chunks that a handler writes before it returns). The
// switch is on from the start and the server never turns it off; tests and fuzz targets do,
// to run the general paths in the same binary and compare the two.
inline std::atomic<bool> fast_paths_on{true};

/// Whether the fast paths run.
inline bool FastPathsOn() noexcept { return fast_paths_on.load(std::memory_order_relaxed); }

/// Turns the fast paths on or off, for every thread.
inline void SetFastPaths(bool on) noexcept { fast_paths_on.store(on, std::memory_order_relaxed); }

}  // namespace vellum::text
