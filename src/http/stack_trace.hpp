#pragma once

#include <string>

namespace vellum::http {

/// The calling thread's stack as text, one frame a line, at most 64 KiB; empty when the
/// frames cannot be named.
std::string StackTrace();

}  // namespace vellum::http
