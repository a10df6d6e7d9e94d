/*
 * Packs a failure's stage, texts and places into one shared TemplateError and returns it as an
 * Error, from which WhatToMend gets them back through As<TemplateError>.
 */
#include "pagetemplate/syntax/template_error.hpp"

#include <utility>

namespace vellum::pagetemplate {

Error TemplateFailure(TemplateError::Stage stage, std::string message, std::string description,
                      SourcePlace place, std::string opened_word, SourcePlace opened) {
  auto e = std::make_shared<TemplateError>();
  e->stage = stage;
  e->message = std::move(message);
  e->description = std::move(description);
  e->place = std::move(place);
  e->opened_word = std::move(opened_word);
  e->opened = std::move(opened);
  return Error(std::move(e));
}

}  // namespace vellum::pagetemplate
