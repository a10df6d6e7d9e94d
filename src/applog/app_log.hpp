#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <source_location>
#include <string>
#include <string_view>

#include "applog/colorizer.hpp"

namespace vellum::applog {

/// Levels of the application log; a record is written when its level is at least the log's.
inline constexpr unsigned kLevelUnlevelled = 0;
inline constexpr unsigned kLevelDebug = 1;
inline constexpr unsigned kLevelInfo = 2;
inline constexpr unsigned kLevelWarn = 3;
inline constexpr unsigned kLevelError = 4;
inline constexpr unsigned kLevelOff = 5;
inline constexpr unsigned kLevelPanic = 6;
inline constexpr unsigned kLevelFatal = 7;

/// The levelled application log: one JSON object per record and line,
/// {"time":...,"level":...,"prefix":...,"file":...,"line":...,"message":...}, written whole
/// to its output. Records may be written from any thread; the level may change meanwhile.
class AppLog {
 public:
  /// Level INFO, output standard output, level texts coloured only if that is a terminal.
  explicit AppLog(std::string prefix);

  void SetLevel(unsigned level) { level_.store(level, std::memory_order_relaxed); }
  unsigned level() const { return level_.load(std::memory_order_relaxed); }

  /// Points the log at `fd`; colour goes off for good unless `fd` is a terminal. Start-up
  /// only: records must not be written while the output changes.
  void SetOutput(int fd);
  int output() const { return output_; }
  std::string_view prefix() const { return prefix_; }

  /// Writes a FATAL record, then ends the process with status 1.
  [[noreturn]] void Fatal(std::string_view message,
                          std::source_location where = std::source_location::current());
  void Error(std::string_view message,
             std::source_location where = std::source_location::current());
  void Warn(std::string_view message, std::source_location where = std::source_location::current());
  /// Writes a record of any level if the log's level allows it (level 0 always passes).
  void Write(unsigned level, std::string_view message, std::source_location where);

  /// The record line for `level` (with its newline) as it would be written at `now`.
  std::string FormatRecord(unsigned level, std::string_view message, std::source_location where,
                           std::chrono::system_clock::time_point now) const;
  /// The text that records of `level` carry, with colour codes while colour is on.
  std::string_view LevelText(unsigned level) const;

 private:
  void BuildLevelTexts();

  std::string prefix_;
  std::atomic<unsigned> level_{kLevelInfo};
  int output_;
  Colorizer colorizer_;
  std::array<std::string, 8> level_texts_;
};

}  // namespace vellum::applog
