#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vellum::server {

/// The parameters of a request's query: decoded names and values, in the order received.
class QueryParams {
 public:
  /// Splits `raw_query` at '&' into name[=value] pairs and percent-decodes both parts ('+'
  /// reads as a blank). A pair whose escapes do not decode is dropped.
  static QueryParams Parse(std::string_view raw_query);

  /// Whether a parameter of exactly this (decoded, case-sensitive) name is present.
  bool Has(std::string_view name) const;
  /// The first value of name; empty when absent.
  std::string_view Get(std::string_view name) const;

  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

/// Percent-decodes `in` into `out` ('+' as a blank when `plus_is_space`); false when an escape
/// is malformed.
bool DecodeQueryComponent(std::string_view in, bool plus_is_space, std::string& out);

}  // namespace vellum::server
