#pragma once

#include <string>
#include <string_view>

#include "text/error.hpp"

namespace vellum::assets {

/// Percent-decodes a captured path once, as a path segment: "%XX" (hex digits in either case)
/// becomes its byte, "+" and every other byte stay. A "%" without two hex digits after it
/// fails with "invalid URL escape " and the quoted offending piece (the "%" and at most the
/// two bytes after it).
Error UnescapePath(std::string_view escaped, std::string& out);

}  // namespace vellum::assets
