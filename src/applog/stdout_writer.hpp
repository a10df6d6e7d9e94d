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

/// Makes the calling thread collect the lines handed to QueueOutput until FlushQueuedOutput,
/// so that the lines of one turn of its event loop leave in one write. Worker threads call it
/// once; on every other thread QueueOutput writes at once.
void CollectQueuedOutput();

/// Hands the whole `line` to `fd`: on a collecting thread it joins the thread's queue (written
/// before the queue would pass 64 KiB, or before a line for another descriptor), elsewhere it
/// is written at once. Lines keep their order per thread, also against WriteOutput, which
/// writes the queue first. Returns the failure of a write made now, if any.
Error QueueOutput(int fd, std::string_view line);

/// Writes the calling thread's queued lines in one write. The event loop calls it before it
/// sleeps waiting for further events.
void FlushQueuedOutput();

/// Whether the calling thread holds queued lines that are not written yet.
bool HoldsQueuedOutput();

/// Writes every thread's queued lines, for a thread about to end the process (the quit dump,
/// a fatal record). Only async-signal-safe calls; a queue that its thread is filling at that
/// very moment is waited for briefly and otherwise left.
void FlushAllQueuedOutput();

}  // namespace vellum::applog
