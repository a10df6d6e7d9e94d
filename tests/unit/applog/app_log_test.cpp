/*
 * Checks the application log: the JSON record and its quoting, the level threshold, when level
 * names carry colour, and the exit in Fatal. Records go to a pipe that the tests drain between
 * steps, so a Take covers just what was written since the one before. Colour depends on what
 * standard output is when the log is constructed, so two tests swap it around the construction
 * alone and hold the log in an optional that outlives the swap.
 */
#include "applog/app_log.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include "pipe_capture.hpp"

namespace vellum::applog {
namespace {

using testing::PipeCapture;
using testing::PseudoTerminal;
using testing::StdoutSwap;

void UseZone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}

// 2025-03-07T08:04:05Z
const auto kWholeSecond = std::chrono::system_clock::time_point(std::chrono::seconds(1741334645));

TEST(AppLog, RecordIsOneJsonLineWithTheMessageQuoted) {
  UseZone("UTC");
  AppLog log("vellum");
  struct Case {
    unsigned level;
    std::string_view message;
    std::string_view want_level;
    std::string_view want_message;
  };
  const Case kCases[] = {
      {kLevelError, "plain", "ERROR", R"("plain")"},
      {kLevelFatal, "listen tcp :5000: bind: address already in use", "FATAL",
       R"("listen tcp :5000: bind: address already in use")"},
      {kLevelWarn, "say \"hi\" \\ now\nnext\x01 caf\xc3\xa9", "WARN",
       R"("say \"hi\" \\ now\nnext\x01 café")"},
      {kLevelUnlevelled, "", "-", R"("")"},
      {kLevelOff, "x", "", R"("x")"},
  };
  for (const auto& c : kCases) {
    // The record takes its position from this object, so the expected line number is read from it
    // too and the code can move freely. The number is written as a quoted string, and the file
    // name without its directory.
    const auto where = std::source_location::current();
    const std::string want =
        R"({"time":"2025-03-07T08:04:05Z","level":")" + std::string(c.want_level) +
        R"(","prefix":"vellum","file":"app_log_test.cpp","line":")" + std::to_string(where.line()) +
        R"(","message":)" + std::string(c.want_message) + "}\n";
    EXPECT_EQ(log.FormatRecord(c.level, c.message, where, kWholeSecond), want) << c.message;
  }
}

TEST(AppLog, LevelThreshold) {
  PipeCapture out;
  AppLog log("vellum");
  log.SetOutput(out.fd());
  EXPECT_EQ(log.level(), kLevelInfo);
  log.SetLevel(kLevelError);
  EXPECT_EQ(log.level(), kLevelError);

  // A warning lies below the error threshold and is dropped. A record at the threshold itself
  // passes, as the Error below and the last Warn show.
  log.Warn("not written");
  EXPECT_EQ(out.Take(), "");

  // The + 1 stands for the line of the Error call, which has to stay directly under this one.
  const unsigned line = std::source_location::current().line() + 1;
  log.Error("written");
  const std::string got = out.Take();
  EXPECT_NE(got.find(R"("level":"ERROR","prefix":"vellum","file":"app_log_test.cpp","line":")" +
                     std::to_string(line) + R"(","message":"written"})"),
            std::string::npos)
      << got;
  EXPECT_EQ(got.back(), '\n');
  EXPECT_EQ(got.find('\n'), got.size() - 1);

  log.Write(kLevelUnlevelled, "unlevelled always passes", std::source_location::current());
  EXPECT_NE(out.Take().find(R"("level":"-")"), std::string::npos);
  log.SetLevel(kLevelWarn);
  log.Warn("now written");
  EXPECT_NE(out.Take().find("now written"), std::string::npos);
}

TEST(AppLog, LevelTextsFollowTheColour) {
  PseudoTerminal pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminal here";
  std::optional<AppLog> log;
  {
    StdoutSwap swap(pty.terminal());
    log.emplace("vellum");
  }
  // The index is the level number. Levels 0 and 5 carry no colour codes, and 5 has no text at all.
  const std::string_view kColoured[] = {
      "-",
      "\x1b[34mDEBUG\x1b[0m",
      "\x1b[32mINFO\x1b[0m",
      "\x1b[33mWARN\x1b[0m",
      "\x1b[31mERROR\x1b[0m",
      "",
      "\x1b[33;4mPANIC\x1b[0m",
      "\x1b[31;4mFATAL\x1b[0m",
  };
  for (unsigned level = 0; level < 8; ++level) EXPECT_EQ(log->LevelText(level), kColoured[level]);

  PipeCapture out;
  // A pipe turns the colour off for good: pointing the log back at the terminal further down
  // leaves FATAL plain.
  log->SetOutput(out.fd());
  const std::string_view kPlain[] = {"-", "DEBUG", "INFO", "WARN", "ERROR", "", "PANIC", "FATAL"};
  for (unsigned level = 0; level < 8; ++level) EXPECT_EQ(log->LevelText(level), kPlain[level]);
  log->SetOutput(pty.terminal());
  EXPECT_EQ(log->LevelText(kLevelFatal), "FATAL");
}

TEST(AppLog, NoEscapeByteWhenOutputIsAPipe) {
  PipeCapture out;
  std::optional<AppLog> log;
  {
    StdoutSwap swap(out.fd());
    log.emplace("vellum");
  }
  // The log holds the descriptor number and not the pipe behind it, so with the swap undone it
  // refers to the real standard output again. That is why the pipe is set as output before
  // anything is written.
  EXPECT_EQ(log->output(), STDOUT_FILENO);
  log->SetOutput(out.fd());
  log->Error("e");
  // Write at the fatal level just records, unlike Fatal, which also ends the process.
  log->Write(kLevelFatal, "f", std::source_location::current());
  const std::string got = out.Take();
  EXPECT_NE(got.find(R"("level":"FATAL")"), std::string::npos) << got;
  EXPECT_EQ(got.find('\x1b'), std::string::npos);
}

TEST(AppLogDeathTest, FatalWritesTheRecordThenExitsWithStatusOne) {
  PipeCapture out;
  AppLog log("vellum");
  log.SetOutput(out.fd());
  // The fatal record is expected even with the threshold at off.
  log.SetLevel(kLevelOff);
  // EXPECT_EXIT makes the call in a child process that inherits the pipe, so the parent survives
  // and can read the child's record afterwards.
  EXPECT_EXIT(log.Fatal("listen tcp :5000: bind: address already in use"),
              ::testing::ExitedWithCode(1), "");
  const std::string got = out.Take();
  EXPECT_NE(got.find(R"("level":"FATAL","prefix":"vellum","file":"app_log_test.cpp")"),
            std::string::npos)
      << got;
  EXPECT_NE(got.find(R"("message":"listen tcp :5000: bind: address already in use"})"),
            std::string::npos);
}

}  // namespace
}  // namespace vellum::applog
