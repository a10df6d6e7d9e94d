#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pagetemplate/exec/value.hpp"
#include "pagetemplate/syntax/node.hpp"
#include "text/error.hpp"

namespace vellum::pagetemplate {

/// Finds the body of a called template by name, or null when there is none. It is called
/// during execution, on the executing thread; the table behind it may be read by many
/// executions at once, and a returned tree must stay valid until the execution ends.
using BodyLookup = std::function<const Tree*(std::string_view name)>;

/// How deeply template calls may nest; one call more fails with
/// "exceeded maximum template depth (100000)".
inline constexpr int kMaxTemplateDepth = 100000;

/// How many bytes an execution may produce: its output and the strings made by functions
/// (print, printf, the escaping steps...) taken together. Beyond it the execution fails with
/// "exceeded maximum output and value size (67108864 bytes)", so that a template whose
/// values grow with every nested call ends in an error, not in exhausted memory.
inline constexpr std::size_t kMaxExecutionBytes = std::size_t{64} << 20;

/// Executes `body` with `data` as dot and as `$`, appending the output to `out` as it is
/// produced, so that on failure `out` holds what was written before the error.
///
/// Errors read "template: <parse-name>:<line>:<column>: executing \"<template>\" at
/// <<element>>: <description>", or "template: <template>: <description>" when no element is
/// current. The body is only read: any number of executions of the same body may run at
/// once on different threads.
///
/// Function commands are built-ins (IdentifierNode::builtin set) or escaping steps added by
/// the contextual escaper: an IdentifierNode without `builtin` whose `function` holds
/// static_cast<int>(EscaperId) calls that escaper.
///
/// Nested template calls recurse on the calling thread's stack, about 0.5 KiB per level in
/// a release build and 1.5 KiB under the sanitizers; when less than 4 MiB of the thread's
/// stack is left, the next call continues on a helper thread with a fresh 256 MiB stack
/// (reserved address space) while the caller waits. The server's 512 MiB workers never need
/// one; any thread, however small its stack, reaches the depth message, not a crash.
Error Execute(std::string& out, const Tree& body, const Value& data, const BodyLookup& lookup);

}  // namespace vellum::pagetemplate
