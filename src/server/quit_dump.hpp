#pragma once

namespace vellum::server {

/// Makes SIGQUIT print "SIGQUIT: quit" and a stack trace of the thread that takes it on
/// standard error, then end the process with status 2. Every other signal keeps its default.
void InstallQuitDump();

}  // namespace vellum::server
