#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pagetemplate/syntax/location.hpp"
#include "text/error.hpp"

namespace vellum::pagetemplate {

/// A byte of a template file, for messages that show its line.
struct SourcePlace {
  std::string file;                           // the file's template name, as "index.html"
  std::shared_ptr<const std::string> source;  // the file's whole text; null when unknown
  Pos pos = 0;

  bool known() const { return source != nullptr; }
  Location location() const { return known() ? Locate(*source, pos) : Location{}; }
  bool operator==(const SourcePlace&) const = default;
};

/// A failure found at a place of a template file. Its text is the message as vellum has
/// always printed it; the other members tell a site's author where to look.
class TemplateError final : public ErrorValue {
 public:
  /// When the failure was found: parsing at start, escaping at the first execution, or
  /// executing.
  enum class Stage { kParse, kEscape, kExecute };

  std::string Text() const override { return message; }

  Stage stage = Stage::kParse;
  std::string message;
  /// The message without its tag and place, as "unexpected EOF".
  std::string description;
  /// Where the failure was found (unknown for a failure of a template as a whole).
  SourcePlace place;
  /// What was still open when the failure was found, and where it began: "{{if}}" for a
  /// construct without its end, the first words of an action ("{{\"a\" |") for a lexical
  /// error in it, the state word of the HTML a template ended inside. Empty when nothing was.
  std::string opened_word;
  SourcePlace opened;
};

/// An error whose text is `message`, carrying the rest for tools that show the place.
Error TemplateFailure(TemplateError::Stage stage, std::string message, std::string description,
                      SourcePlace place, std::string opened_word = {}, SourcePlace opened = {});

}  // namespace vellum::pagetemplate
