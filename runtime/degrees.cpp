/*
 * Degree forms of sin, cos, tan, acos and atan2. Each converts the angle with the single-precision
 * RPD, computes in double and narrows the result to float.
 */
#include "runtime/degrees.hpp"

#include <cmath>

namespace kvel {

float sind(float angle) { return static_cast<float>(std::sin(static_cast<double>(angle * RPD))); }
float cosd(float angle) { return static_cast<float>(std::cos(static_cast<double>(angle * RPD))); }
float tand(float angle) { return static_cast<float>(std::tan(static_cast<double>(angle * RPD))); }

float acosd(float x) {
  if (x > 1.0f) x = 1.0f;
  if (x < -1.0f) x = -1.0f;
  return static_cast<float>(std::acos(static_cast<double>(x))) / RPD;
}

float atan2d(float y, float x) {
  // With x = 0 (or -0), atan2d answers itself: 90 or -90 by the sign of y, and 0 at the origin.
  if (x == 0.0f) {
    if (y == 0.0f) return 0.0f;
    return y > 0.0f ? 90.0f : -90.0f;
  }
  return static_cast<float>(std::atan2(static_cast<double>(y), static_cast<double>(x))) / RPD;
}

}  // namespace kvel
