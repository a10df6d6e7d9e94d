// Feeds arbitrary bytes to the request-head parser and the chunked-body skipper, and checks
// the invariants that the connection loop relies on; the parser's fast paths and the client
// address's vector scan must give what their general paths give.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "accesslog/client_address.hpp"
#include "http/chunked_body.hpp"
#include "http/request_parser.hpp"
#include "http/target_path.hpp"
#include "support/parsed_head.hpp"
#include "text/fast_paths.hpp"

namespace {

bool Within(std::string_view outer, std::string_view inner) {
  return inner.empty() || (inner.data() >= outer.data() &&
                           inner.data() + inner.size() <= outer.data() + outer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exactly sized copy, so that a read past the end is caught.
  std::unique_ptr<char[]> copy(new char[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  std::string_view bytes(copy.get(), size);

  vellum::http::Request head;
  vellum::http::ParseResult r = vellum::http::ParseRequestHead(bytes, head);
  if (r.status == vellum::http::ParseStatus::Complete) {
    if (r.consumed == 0 || r.consumed > size) std::abort();
    std::string_view parsed = bytes.substr(0, r.consumed);
    if (!Within(parsed, head.method) || !Within(parsed, head.target)) std::abort();
    if (!Within(parsed, head.raw_path) || !Within(parsed, head.raw_query)) std::abort();
    vellum::http::FieldReader fields(head.fields());
    for (vellum::http::HeaderField f; fields.Next(f);) {
      if (!Within(parsed, f.name) || !Within(parsed, f.value)) std::abort();
    }
    // The head end found by the connection loop agrees with the parser.
    std::size_t skip = vellum::http::LeadingBlankLines(bytes);
    if (vellum::http::FindHeadEnd(bytes.substr(skip), 0) + skip != r.consumed) std::abort();
    // A path that needed no raw form re-encodes to exactly what was received.
    if (head.raw_path.empty() && head.target.starts_with("/")) {
      std::string_view received = head.target.substr(0, head.target.find('?'));
      if (vellum::http::EncodePath(head.path) != received) std::abort();
    }
  }

  const auto [fast, general] = vellum::DescribeParseBothWays(bytes);
  if (fast != general) std::abort();
  // The bytes as a peer's address, at the lengths the vector scan takes.
  if (size <= 40) {
    const std::string_view host = vellum::accesslog::ClientAddress("", "", bytes);
    vellum::text::SetFastPaths(false);
    const std::string_view general_host = vellum::accesslog::ClientAddress("", "", bytes);
    vellum::text::SetFastPaths(true);
    if (host.data() != general_host.data() || host != general_host) std::abort();
  }

  vellum::http::ChunkedBodySkipper skipper;
  std::size_t used = skipper.Feed(bytes);
  if (used > size) std::abort();
  if (!skipper.done() && !skipper.failed() && used != size) std::abort();
  return 0;
}
