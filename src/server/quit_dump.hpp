#pragma once

namespace vellum::server {

/// Makes SIGQUIT print "SIGQUIT: quit" and the stack of every thread on standard error, then
/// end the process with status 2. Every other signal keeps its default disposition.
void InstallQuitDump();

}  // namespace vellum::server
