/*
 * Checks that the system's message for an error number comes back with its first letter in lower
 * case.
 */
#include "text/system_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace vellum::text {
namespace {

TEST(SystemErrorText, LowerCasesTheFirstLetter) {
  EXPECT_EQ(SystemErrorText(EADDRINUSE), "address already in use");
  EXPECT_EQ(SystemErrorText(EMFILE), "too many open files");
  EXPECT_EQ(SystemErrorText(ENOENT), "no such file or directory");
  EXPECT_EQ(SystemErrorText(EACCES), "permission denied");
}

}  // namespace
}  // namespace vellum::text
