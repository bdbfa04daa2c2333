/*
 * Checks the degree-based trigonometry helpers against exact values, including arguments beyond ±1
 * to acosd and the zero and axis cases of atan2d.
 */
#include <gtest/gtest.h>

#include "runtime/degrees.hpp"

using namespace kvel;

TEST(Degrees, DegreeTrigonometry) {
  EXPECT_EQ(RPD, 0.0174532924f);
  EXPECT_FLOAT_EQ(sind(30.0f), 0.5f);
  EXPECT_FLOAT_EQ(cosd(60.0f), 0.5f);
  EXPECT_FLOAT_EQ(tand(45.0f), 1.0f);
  EXPECT_EQ(acosd(1.0000001f), 0.0f);
  EXPECT_FLOAT_EQ(acosd(-2.0f), 180.0f);
  EXPECT_EQ(atan2d(0.0f, 0.0f), 0.0f);
  EXPECT_EQ(atan2d(-3.0f, 0.0f), -90.0f);
  EXPECT_EQ(atan2d(3.0f, 0.0f), 90.0f);
  EXPECT_FLOAT_EQ(atan2d(1.0f, -1.0f), 135.0f);
}
