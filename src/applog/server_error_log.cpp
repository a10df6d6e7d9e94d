/*
 * Writes prefixed plain-text lines to one descriptor, assembling each completely so that prefix,
 * message and newline go out in a single WriteOutput call.
 */
#include "applog/server_error_log.hpp"

#include "applog/stdout_writer.hpp"

namespace vellum::applog {

ServerErrorLog::ServerErrorLog(std::string line_prefix, int fd)
    : line_prefix_(std::move(line_prefix)), fd_(fd) {}

void ServerErrorLog::Write(std::string_view message) {
  std::string line;
  line.reserve(line_prefix_.size() + message.size() + 1);
  line += line_prefix_;
  line += message;
  if (message.empty() || message.back() != '\n') line += '\n';
  (void)WriteOutput(fd_, line);
}

}  // namespace vellum::applog
