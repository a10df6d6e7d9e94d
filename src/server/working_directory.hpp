#pragma once

#include <string>

namespace vellum::server {

/// The name of the process's working directory, as the server's file view records it:
/// $PWD when it is absolute and names the same device and inode as ".", else the name the
/// kernel reports for the current directory; empty when neither can be had.
std::string WorkingDirectory();

}  // namespace vellum::server
