#pragma once

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "http/request.hpp"
#include "http/request_parser.hpp"
#include "text/fast_paths.hpp"

namespace vellum {

/// Everything that parsing `bytes` as a request head gives, as one text: the outcome and,
/// for a complete head, every member the parser sets, each view with its place in `bytes`.
/// Two parses agree when their texts are equal. A head that is not complete gives only its
/// outcome, which is all a caller may use of it.
inline std::string DescribeParse(std::string_view bytes) {
  http::Request head;
  const http::ParseResult r = http::ParseRequestHead(bytes, head);
  std::string out = "status " + std::to_string(static_cast<int>(r.status));
  if (r.status == http::ParseStatus::Invalid) {
    out += " error " + std::to_string(static_cast<int>(r.error));
  }
  if (r.status != http::ParseStatus::Complete) return out;
  const auto view = [&](std::string_view name, std::string_view v) {
    out += "\n";
    out += name;
    if (v.data() == nullptr) {
      out += " absent";
      return;
    }
    const bool inside =
        v.data() >= bytes.data() && v.data() + v.size() <= bytes.data() + bytes.size();
    out += inside ? " at " + std::to_string(v.data() - bytes.data()) : std::string(" elsewhere");
    out += " [";
    out += v;
    out += "]";
  };
  out += " consumed " + std::to_string(r.consumed);
  view("method", head.method);
  view("target", head.target);
  view("path", head.path);
  view("raw_path", head.raw_path);
  view("raw_query", head.raw_query);
  view("host", head.host);
  view("proto", head.proto);
  view("content_length", head.content_length);
  view("fields", head.fields());
  constexpr std::array kKnown = {
      "If-Match", "If-None-Match", "If-Modified-Since", "If-Unmodified-Since", "If-Range",
      "Range",    "User-Agent",    "X-Request-Id",      "X-Forwarded-For",     "X-Real-Ip"};
  for (const char* name : kKnown) view(name, head.Header(name));
  out += "\nversion " + std::to_string(head.major) + "." + std::to_string(head.minor);
  out += " framing " + std::to_string(static_cast<int>(head.body_framing));
  out += " length " + std::to_string(head.body_length);
  out += " flags ";
  for (const bool flag : {head.close_requested, head.keep_alive_requested, head.expect_continue,
                          head.expect_unsupported, head.options_asterisk}) {
    out += flag ? '1' : '0';
  }
  return out;
}

/// DescribeParse of `bytes` with the fast paths, then without them (see text/fast_paths.hpp).
inline std::pair<std::string, std::string> DescribeParseBothWays(std::string_view bytes) {
  std::pair<std::string, std::string> both;
  both.first = DescribeParse(bytes);
  text::SetFastPaths(false);
  both.second = DescribeParse(bytes);
  text::SetFastPaths(true);
  return both;
}

}  // namespace vellum
