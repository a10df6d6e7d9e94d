#include "applog/quote_message.hpp"

#include "text/quote.hpp"

namespace vellum::applog {

// A log message is quoted exactly as every other quoted text of vellum.
void AppendQuotedMessage(std::string& out, std::string_view message) {
  text::AppendQuoted(out, message);
}

}  // namespace vellum::applog
