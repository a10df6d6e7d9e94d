#pragma once

namespace vellum::applog {

/// Opens /dev/null on each of the descriptors 0, 1 and 2 that is closed, so that the first
/// descriptor vellum opens for itself (the listening socket, say) never takes the place of
/// standard output, where the log's lines would go into it. Called first thing in main.
void OpenClosedStandardStreams();

}  // namespace vellum::applog
