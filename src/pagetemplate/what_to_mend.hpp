#pragma once

#include <string>
#include <string_view>

#include "pagetemplate/syntax/template_error.hpp"
#include "text/error.hpp"

namespace vellum::pagetemplate {

/// A template file as a site's author finds it: "views/" and the file's name.
std::string ViewPath(std::string_view file);

/// "views/index.html:2:7" (line from 1, column in bytes from 0); empty for an unknown place.
std::string PlaceText(const SourcePlace& place);

/// One line saying what to change in the site so that `err`, an error of parsing, escaping
/// or executing a template, goes away. Empty for an error that is none of these.
std::string WhatToMend(const Error& err);

}  // namespace vellum::pagetemplate
