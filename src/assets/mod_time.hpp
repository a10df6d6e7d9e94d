#pragma once

#include <cstdint>

namespace vellum::assets {

/// A file's modification time, as the file system reports it (seconds and nanoseconds since
/// the Unix epoch, UTC).
struct ModTime {
  std::int64_t seconds = 0;
  std::int64_t nanos = 0;

  /// A time of exactly the epoch stands for "unknown": such a file gets no Last-Modified.
  bool known() const noexcept { return seconds != 0 || nanos != 0; }
  /// The time cut to whole seconds (towards the past, also before 1970).
  std::int64_t WholeSeconds() const noexcept { return seconds; }
};

}  // namespace vellum::assets
