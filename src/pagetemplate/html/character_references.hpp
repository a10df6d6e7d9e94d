#pragma once

#include <string>
#include <string_view>

namespace vellum::pagetemplate {

/// Appends `s` with its HTML character references decoded (numeric ones, and the named ones
/// that stand for ASCII punctuation, quotes and white space).
void DecodeHTMLReferences(std::string_view s, std::string& out);

}  // namespace vellum::pagetemplate
