/*
 * Lower-cases a copy byte by byte; bytes of multi-byte characters pass unchanged.
 */
#include "text/ascii.hpp"

namespace vellum::text {

std::string AsciiLowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = AsciiLower(c);
  return out;
}

}  // namespace vellum::text
