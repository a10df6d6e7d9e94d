/*
 * Checks the escape codes that Colorizer puts around text and the rule that turns them off. A new
 * object colours its text until it is given an output that is no terminal.
 */
#include "applog/colorizer.hpp"

#include <gtest/gtest.h>

#include "pipe_capture.hpp"

namespace vellum::applog {
namespace {

using testing::PipeCapture;
using testing::PseudoTerminal;

TEST(Colorizer, WrapsTextInCodesWhileOn) {
  struct Case {
    std::string_view text;
    int color;
    std::initializer_list<int> styles;
    std::string_view want;
  };
  // The colour code comes first, the styles follow in the given order after semicolons, and a
  // reset ends the text: kBlue with kUnderline and 1 gives 34;4;1. Empty text still gets both
  // sequences.
  const Case kCases[] = {
      {"FATAL", kRed, {kUnderline}, "\x1b[31;4mFATAL\x1b[0m"},
      {"[::]:5000", kGreen, {}, "\x1b[32m[::]:5000\x1b[0m"},
      {"v0.1.0", kRed, {}, "\x1b[31mv0.1.0\x1b[0m"},
      {"x", kBlue, {kUnderline, 1}, "\x1b[34;4;1mx\x1b[0m"},
      {"", kYellow, {}, "\x1b[33m\x1b[0m"},
  };
  Colorizer on;  // on until its first non-terminal output
  ASSERT_FALSE(on.off());
  for (const auto& c : kCases) {
    EXPECT_EQ(on.Color(c.text, c.color, c.styles), c.want) << c.text;
  }
}

TEST(Colorizer, TerminalRule) {
  PseudoTerminal pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  PipeCapture pipe;

  Colorizer to_terminal;
  to_terminal.SetOutput(pty.terminal());
  EXPECT_FALSE(to_terminal.off());
  EXPECT_EQ(to_terminal.output(), pty.terminal());
  EXPECT_EQ(to_terminal.Color("FATAL", kRed, {kUnderline}), "\x1b[31;4mFATAL\x1b[0m");

  // Off for good once pointed at a pipe, even when a terminal follows.
  Colorizer to_pipe;
  to_pipe.SetOutput(pipe.fd());
  EXPECT_TRUE(to_pipe.off());
  EXPECT_EQ(to_pipe.Color("FATAL", kRed, {kUnderline}), "FATAL");
  to_pipe.SetOutput(pty.terminal());
  EXPECT_TRUE(to_pipe.off());
  EXPECT_EQ(to_pipe.output(), pty.terminal());

  Colorizer unset;
  // A descriptor that is not open counts as no terminal.
  unset.SetOutput(-1);
  EXPECT_TRUE(unset.off());
}

}  // namespace
}  // namespace vellum::applog
