#include "text/system_error.hpp"

#include <cstring>

namespace vellum::text {

std::string SystemErrorText(int err) {
  char buf[256];
  // The GNU strerror_r returns the text, which may not be in buf.
  std::string text = strerror_r(err, buf, sizeof buf);
  const auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  if (!text.empty() && capital(text[0]) && !(text.size() > 1 && capital(text[1]))) {
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

}  // namespace vellum::text
