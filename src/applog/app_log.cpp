/*
 * Builds one JSON line per log record and writes it to a single descriptor. Write drops records
 * below the current level, FormatRecord assembles the text, and Fatal ends the process after its
 * record. The level texts are prepared in advance, with or without colour, and rebuilt when
 * SetOutput turns colour off.
 */
#include "applog/app_log.hpp"

#include <unistd.h>

#include <cstdio>

#include "applog/quote_message.hpp"
#include "applog/stdout_writer.hpp"
#include "applog/timestamp.hpp"

namespace vellum::applog {

AppLog::AppLog(std::string prefix) : prefix_(std::move(prefix)), output_(STDOUT_FILENO) {
  colorizer_.SetOutput(STDOUT_FILENO);
  // SetOutput rebuilds the texts only when the colour state changes, and the line above has
  // already settled it, so the first build must happen here.
  BuildLevelTexts();
  SetOutput(STDOUT_FILENO);
}

void AppLog::SetOutput(int fd) {
  output_ = fd;
  const bool was_off = colorizer_.off();
  colorizer_.SetOutput(fd);
  if (colorizer_.off() != was_off) BuildLevelTexts();
}

void AppLog::BuildLevelTexts() {
  // Indexed by level number, so the order must follow the kLevel constants; the empty text holds
  // the place of kLevelOff (5).
  level_texts_ = {
      "-",
      colorizer_.Color("DEBUG", kBlue),
      colorizer_.Color("INFO", kGreen),
      colorizer_.Color("WARN", kYellow),
      colorizer_.Color("ERROR", kRed),
      "",
      colorizer_.Color("PANIC", kYellow, {kUnderline}),
      colorizer_.Color("FATAL", kRed, {kUnderline}),
  };
}

std::string_view AppLog::LevelText(unsigned level) const {
  return level < level_texts_.size() ? std::string_view(level_texts_[level]) : std::string_view();
}

std::string AppLog::FormatRecord(unsigned level, std::string_view message,
                                 std::source_location where,
                                 std::chrono::system_clock::time_point now) const {
  std::string_view file = where.file_name();
  if (auto slash = file.rfind('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);

  std::string record;
  record.reserve(96 + prefix_.size() + file.size() + message.size());
  record += "{\"time\":\"";
  AppendTimestamp(record, now);
  record += "\",\"level\":\"";
  record += LevelText(level);
  record += "\",\"prefix\":\"";
  record += prefix_;
  record += "\",\"file\":\"";
  record += file;
  record += "\",\"line\":\"";
  record += std::to_string(where.line());
  record += "\",\"message\":";
  AppendQuotedMessage(record, message);
  record += "}\n";
  return record;
}

void AppLog::Write(unsigned level, std::string_view message, std::source_location where) {
  // With the log at kLevelOff (5), ERROR (4) is dropped while PANIC (6) and FATAL (7) still pass.
  if (level != kLevelUnlevelled && level < this->level()) return;
  // A log that cannot write has nowhere to report it.
  (void)WriteOutput(output_, FormatRecord(level, message, where, std::chrono::system_clock::now()));
}

void AppLog::Fatal(std::string_view message, std::source_location where) {
  // Lines that workers still hold were finished before this record.
  FlushAllQueuedOutput();
  Write(kLevelFatal, message, where);
  // _exit does not flush stdio, so buffered streams are written out here.
  std::fflush(nullptr);
  // No static destructors: worker threads may still be running.
  _exit(1);
}

void AppLog::Error(std::string_view message, std::source_location where) {
  Write(kLevelError, message, where);
}

void AppLog::Warn(std::string_view message, std::source_location where) {
  Write(kLevelWarn, message, where);
}

}  // namespace vellum::applog
