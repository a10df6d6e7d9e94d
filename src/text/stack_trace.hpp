#pragma once

#include <string>

namespace vellum::text {

/// The calling thread's stack as text for a person to read, innermost frame first, one a
/// line indented by two blanks, at most 64 KiB: each frame's function name, demangled, where
/// the binary exports it (vellum links with its symbols exported for this), otherwise "??"
/// and the file the frame is in. `skip` leaves out that many frames below the caller's own
/// (such as a helper that only reports). Empty when no frame can be read.
std::string StackTrace(int skip = 0);

}  // namespace vellum::text
