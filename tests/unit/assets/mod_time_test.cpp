/*
 * Checks that only a time of exactly zero is unknown, and that whole seconds round down: half a
 * second before the epoch gives -1.
 */
#include "assets/mod_time.hpp"

#include <gtest/gtest.h>

namespace vellum::assets {
namespace {

TEST(ModTime, EpochIsUnknownAndSecondsRoundDown) {
  EXPECT_FALSE((ModTime{0, 0}).known());
  EXPECT_TRUE((ModTime{0, 1}).known());
  EXPECT_TRUE((ModTime{-1, 0}).known());
  EXPECT_EQ((ModTime{43200, 700000000}).WholeSeconds(), 43200);
  EXPECT_EQ((ModTime{-1, 500000000}).WholeSeconds(), -1);
}

}  // namespace
}  // namespace vellum::assets
