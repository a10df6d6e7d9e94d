#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pagetemplate/node.hpp"
#include "pagetemplate/value.hpp"
#include "text/error.hpp"

namespace vellum::pagetemplate {

/// Finds the body of a called template by name, or null when there is none. It is called
/// during execution, on the executing thread; the table behind it may be read by many
/// executions at once, and a returned tree must stay valid until the execution ends.
using BodyLookup = std::function<const Tree*(std::string_view name)>;

/// How deeply template calls may nest; one call more fails with
/// "exceeded maximum template depth (100000)".
inline constexpr int kMaxTemplateDepth = 100000;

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
/// Nested template calls recurse on the calling thread's stack: a chain of 100000 calls
/// needs a few hundred MiB of stack in a sanitizer build (far less in a release build), so
/// run executions on threads with large stacks (the server's workers have 512 MiB).
Error Execute(std::string& out, const Tree& body, const Value& data, const BodyLookup& lookup);

}  // namespace vellum::pagetemplate
