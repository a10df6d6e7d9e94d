#include "http/http_date.hpp"

#include <gtest/gtest.h>

namespace vellum::http {
namespace {

TEST(HttpDate, ImfFixdate) {
  EXPECT_EQ(FormatHttpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(CurrentHttpDate().size(), 29u);
}

}  // namespace
}  // namespace vellum::http
