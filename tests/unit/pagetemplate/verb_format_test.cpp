/*
 * Runs ParseVerbFormat over the text that follows a "%" and checks flags, width, precision,
 * faults, the argument left for the verb and the place where reading stopped. Describe folds the
 * parsed result into one short string, so a table row can state it in full.
 */
#include "pagetemplate/exec/verb_format.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vellum::pagetemplate {
namespace {

// The format in one short line: the flags set ("+-# 0" order), "w<width>", ".<prec>", and the
// faults found.
std::string Describe(const VerbFormat& s) {
  std::string out;
  if (s.opts.plus) out += '+';
  if (s.opts.minus) out += '-';
  if (s.opts.sharp) out += '#';
  if (s.opts.space) out += ' ';
  if (s.opts.zero) out += '0';
  if (s.opts.has_width) out += "w" + std::to_string(s.opts.width);
  if (s.opts.has_prec) out += "." + std::to_string(s.opts.prec);
  if (s.bad_width) out += " badwidth";
  if (s.bad_prec) out += " badprec";
  if (s.bad_index) out += " badindex";
  if (s.indexed) out += " indexed";
  return out;
}

TEST(VerbFormatTest, ReadsFlagsIndexWidthAndPrecision) {
  struct Case {
    std::string_view format;  // what follows "%"
    std::vector<Value> args;
    std::string_view want;
    std::size_t want_arg;      // the argument the verb takes
    std::string_view at_verb;  // the format from where reading stopped
  };
  const Value one = Value::Int(1), minus_five = Value::Int(-5), text = Value::String("x");
  // Brackets count from 1 and want_arg from 0: "[2]*[1]d" takes its width from args[1] and leaves
  // args[0] for the verb. A star of -5 becomes the minus flag with width 5 and cancels zero
  // padding, but as a precision it is dropped without a fault. A star that meets a string is a
  // fault and still uses up that argument; with no arguments the position stays 0.
  const Case kCases[] = {
      {"d", {}, "", 0, "d"},
      {"+-# 0d", {}, "+-# ", 0, "d"},  // "0" after "-" pads nothing
      {"0-d", {}, "-", 0, "d"},
      {"#08x", {}, "#0w8", 0, "x"},
      {"12.3f", {}, "w12.3", 0, "f"},
      {".f", {}, ".0", 0, "f"},
      {"9999999d", {}, " badwidth", 0, "d"},
      {".9999999d", {}, " badprec", 0, "d"},
      {"*d", {one, one}, "w1", 1, "d"},
      {"*d", {minus_five, one}, "-w5", 1, "d"},
      {"0*d", {minus_five, one}, "-w5", 1, "d"},
      {"*d", {text, one}, " badwidth", 1, "d"},
      {"*d", {}, " badwidth", 0, "d"},
      {".*f", {one, one}, ".1", 1, "f"},
      {".*f", {minus_five, one}, "", 1, "f"},
      {".*f", {text, one}, " badprec", 1, "f"},
      {"[2]d", {one, one}, " indexed", 1, "d"},
      {"[2]*[1]d", {one, one}, "w1 indexed", 0, "d"},
      {"[1]*.[2]*[3]f", {one, minus_five, one}, "w1 indexed", 2, "f"},
      {"[3]d", {one}, " badindex indexed", 0, "d"},
      {"[0]d", {one}, " badindex indexed", 0, "d"},
      {"[x]d", {one}, " badindex indexed", 0, "d"},
      {"[1", {one}, " badindex indexed", 0, ""},
      {"-", {}, "-", 0, ""},
  };
  for (const auto& c : kCases) {
    // Both are passed in and updated: i moves past what was read, and arg moves past arguments
    // taken by stars or is set by a bracketed index.
    std::size_t i = 0;
    std::size_t arg = 0;
    const VerbFormat got = ParseVerbFormat(c.format, i, c.args, arg);
    EXPECT_EQ(Describe(got), c.want) << c.format;
    EXPECT_EQ(arg, c.want_arg) << c.format;
    // The rest of the format starts at the verb, or is empty if the text ended before one, as with
    // "-" and "[1".
    EXPECT_EQ(c.format.substr(i), c.at_verb) << c.format;
  }
}

}  // namespace
}  // namespace vellum::pagetemplate
