#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "pagetemplate/exec/value.hpp"

namespace vellum::pagetemplate {

/// Widths and precisions beyond this are refused, so that a template cannot ask for an
/// output of gigabytes with one verb.
inline constexpr int kMaxWidth = 1'000'000;

/// The flags, width and precision of one verb, as written between "%" and the verb.
struct VerbOptions {
  bool plus = false;
  bool minus = false;
  bool sharp = false;
  bool zero = false;
  bool space = false;
  bool has_width = false;
  bool has_prec = false;
  int width = 0;
  int prec = 0;
};

/// All that is written between "%" and a verb, read.
struct VerbFormat {
  VerbOptions opts;
  bool bad_width = false;  // a "*" without an int argument in range, or a width too large
  bool bad_prec = false;   // the same for the precision
  bool bad_index = false;  // an argument index that is malformed or past the arguments
  bool indexed = false;    // an argument index was written, good or bad
};

/// Reads the format of one verb from `format[i]`, just after its "%": flags, then width and
/// "." precision, each as digits or as "*" (an int argument; a negative width sets the "-"
/// flag, a negative precision is none), with an argument index "[n]" allowed before each
/// "*" and before the verb. Leaves `i` at the verb (or at the end of `format`) and `arg` at
/// the argument the verb takes: an index moves it, each "*" takes one.
VerbFormat ParseVerbFormat(std::string_view format, std::size_t& i, std::span<const Value> args,
                           std::size_t& arg);

}  // namespace vellum::pagetemplate
