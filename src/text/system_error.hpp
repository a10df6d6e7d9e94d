#pragma once

#include <string>

namespace vellum::text {

/// The system's text for the error number `err`, worded as vellum's messages print it: in
/// lower case ("no such file or directory"), except a leading abbreviation ("RPC ...").
std::string SystemErrorText(int err);

}  // namespace vellum::text
