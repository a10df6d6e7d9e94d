#pragma once

#include <string_view>

#include "text/error.hpp"

namespace vellum::applog {

/// Writes `line` to `fd` whole: one write(2), repeated only for what a partial write left, so
/// lines of concurrent writers never interleave. Writes that the kernel keeps whole (regular
/// files, pipe writes up to PIPE_BUF) run side by side; all others take a process-wide lock.
/// A write to a pipe or socket whose reader is gone ends the process by SIGPIPE, even from a
/// thread that blocks SIGPIPE for its sockets. Returns the write's failure, if any.
Error WriteOutput(int fd, std::string_view line);

/// WriteOutput to standard output. Every line vellum prints goes through here.
Error WriteStdout(std::string_view line);

}  // namespace vellum::applog
