#pragma once

#include <cstddef>
#include <string_view>

#include "assets/mod_time.hpp"

namespace vellum::assets {

/// Result of one conditional header: missing or not applicable, true, or false.
enum class Condition { Absent, Holds, Fails };

/// Where a scan of an entity-tag list (If-Match, If-None-Match) stopped.
enum class TagScan { End, Star, Malformed };

/// Scans a comma-separated entity-tag list. vellum's file replies carry no entity tag, so no
/// listed tag ever matches: the scan only tells whether it meets "*" before the end of the
/// list or an entry that is not an entity tag.
TagScan ScanEntityTagList(std::string_view list);

/// The length of the entity tag (W/"..." or "...") at the very front of `text`, or 0 when
/// `text` does not begin with one.
std::size_t EntityTagLength(std::string_view text);

/// The first value of each request header that conditional requests look at; empty views
/// stand for absent headers. The views point into the request.
struct ConditionalHeaders {
  std::string_view if_match = {};
  std::string_view if_unmodified_since = {};
  std::string_view if_none_match = {};
  std::string_view if_modified_since = {};
  std::string_view range = {};
  std::string_view if_range = {};
};

enum class PreconditionOutcome {
  Proceed,             // go on with `range` as the range value (empty: whole file)
  NotModified,         // reply 304
  PreconditionFailed,  // reply 412
};

struct PreconditionResult {
  PreconditionOutcome outcome = PreconditionOutcome::Proceed;
  std::string_view range = {};  // into the request; only for Proceed
};

/// EvaluatePreconditions for headers of which at least one is present.
PreconditionResult EvaluateGivenPreconditions(const ConditionalHeaders& headers, ModTime mtime);

/// Evaluates the conditional headers of a GET for a file modified at `mtime`, in the order
/// of RFC 9110 section 13.2.2, and decides whether a Range header still applies.
inline PreconditionResult EvaluatePreconditions(const ConditionalHeaders& headers, ModTime mtime) {
  // Most requests carry none of them, which is decided where the call is.
  if (headers.if_match.empty() && headers.if_unmodified_since.empty() &&
      headers.if_none_match.empty() && headers.if_modified_since.empty() && headers.range.empty()) {
    return {};
  }
  return EvaluateGivenPreconditions(headers, mtime);
}

}  // namespace vellum::assets
