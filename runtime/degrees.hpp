#pragma once
// Trigonometry in degrees, in single precision as the formulas are written.
namespace kvel {

// Radians per degree.
constexpr float RPD = 0.0174532924f;
float sind(float angle);
float cosd(float angle);
float tand(float angle);
// The angle of X in degrees, X first clamped to -1..1.
float acosd(float x);
// The angle of (X, Y) in degrees, -180..180; 0 for (0, 0).
float atan2d(float y, float x);

}  // namespace kvel
