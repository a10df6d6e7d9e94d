/*
 * Splits a query string into decoded pairs and finds them by linear search, so the first of
 * several equal names wins.
 */
#include "server/query_params.hpp"

#include "text/percent.hpp"

namespace vellum::server {

bool DecodeQueryComponent(std::string_view in, bool plus_is_space, std::string& out) {
  return text::PercentDecode(in, plus_is_space, out) == std::string_view::npos;
}

QueryParams QueryParams::Parse(std::string_view raw_query) {
  QueryParams params;
  while (!raw_query.empty()) {
    const std::size_t amp = raw_query.find('&');
    std::string_view pair = raw_query.substr(0, amp);
    // Cutting comes before decoding, so an escaped "%26" or "%3D" stays part of its name or value.
    raw_query = amp == std::string_view::npos ? std::string_view() : raw_query.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" gives "a" and "b=c", and "a" alone gives an empty
    // value.
    const std::size_t eq = pair.find('=');
    const std::string_view raw_name = pair.substr(0, eq);
    const std::string_view raw_value =
        eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    std::string name;
    std::string value;
    if (!DecodeQueryComponent(raw_name, true, name) ||
        !DecodeQueryComponent(raw_value, true, value)) {
      continue;
    }
    params.pairs_.emplace_back(std::move(name), std::move(value));
  }
  return params;
}

bool QueryParams::Has(std::string_view name) const {
  for (const auto& [n, v] : pairs_) {
    if (n == name) return true;
  }
  return false;
}

std::string_view QueryParams::Get(std::string_view name) const {
  for (const auto& [n, v] : pairs_) {
    if (n == name) return v;
  }
  // Has tells an absent name from an empty value. A view returned here points into pairs_ and must
  // not outlive it.
  return {};
}

}  // namespace vellum::server
