#pragma once

#include <string>
#include <string_view>

namespace vellum::applog {

/// The HTTP layer's own error log: "<prefix>message" lines without time, level or colour.
class ServerErrorLog {
 public:
  /// `line_prefix` starts every line ("vellum: "); lines go to `fd`.
  ServerErrorLog(std::string line_prefix, int fd);

  /// Writes one line, adding a newline unless `message` ends with one. Failures are ignored.
  void Write(std::string_view message);

  int output() const { return fd_; }

 private:
  std::string line_prefix_;
  int fd_;
};

}  // namespace vellum::applog
