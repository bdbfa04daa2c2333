/*
 * Derives the cell and diffractometer setting angles from an orientation matrix, and snaps a cell
 * onto the metric its Laue class requires. abcpco inverts UB and forms the real-cell metric from
 * the inverse. It then reads phi, chi and omega from the rotation between the cell's Cartesian
 * frame and UB's frame. Those angles are signed by the SET_ANGS factors. cellchk edits copies, so
 * each warning compares old and new values before both are written back.
 */
#include "crystal/orient.hpp"

#include <cmath>

#include "runtime/degrees.hpp"
#include "runtime/format.hpp"

namespace kvel {

namespace {

SET_ANGSBlock initsetangs() {
  SET_ANGSBlock b;
  // Only these three entries are read. Left at 0 they would zero chi, phi and omega.
  b.SETANG[21] = b.SETANG[22] = b.SETANG[23] = 1.0f;
  return b;
}

// Angle in degrees whose cosine is g/(x y); 90 when an edge is 0 (no cell).
float cellangle(float g, float x, float y) {
  float xy = x * y;
  return xy != 0.0f ? acosd(g / xy) : 90.0f;
}

}  // namespace

SET_ANGSBlock SET_ANGS = initsetangs();

void abcpco(const Mat3& ub, std::span<float, 3> abc, std::span<float, 3> ang, std::span<float, 3> rot) {
  Mat3 ubi;
  invrt(ub, ubi);
  Mat3 g;
  // Squared edges lie on the diagonal and edge dot products off it; cellangle turns the latter
  // into angles.
  prodmmt(ubi, ubi, g);
  float a = std::sqrt(g[m3(1, 1)]);
  float b = std::sqrt(g[m3(2, 2)]);
  float c = std::sqrt(g[m3(3, 3)]);
  abc[0] = a;
  abc[1] = b;
  abc[2] = c;
  ang[0] = cellangle(g[m3(2, 3)], b, c);
  ang[1] = cellangle(g[m3(1, 3)], a, c);
  ang[2] = cellangle(g[m3(1, 2)], a, b);

  // R = OMAT^-1 UBI: the rotation from the cell's standard Cartesian frame to the
  // diffractometer frame.
  Mat3 omat, oinv, r;
  amatrx(abc, ang, omat, oinv);
  inv(omat);
  prodmm(omat, ubi, r);
  float r13 = r[m3(1, 3)], r23 = r[m3(2, 3)], r33 = r[m3(3, 3)];
  float r31 = r[m3(3, 1)], r32 = r[m3(3, 2)];

  const auto& sa = SET_ANGS.SETANG;
  float omega = 0.0f, phi = 0.0f;
  // When both components are below 1e-5 the azimuth is undefined, so the angle stays 0.
  if (std::fabs(r13) >= 1.0E-5f || std::fabs(r23) >= 1.0E-5f) omega = atan2d(r13, r23) * sa[23];
  if (std::fabs(r31) >= 1.0E-5f || std::fabs(r32) >= 1.0E-5f) phi = atan2d(r31, -r32) * sa[22];
  float chi = atan2d(std::sqrt(r13 * r13 + r23 * r23), r33) * sa[21];

  // Swaps to the equivalent setting. For example, omega 120, phi 30, chi 40 becomes omega 300
  // (after folding), phi 210, chi -40.
  if (std::fabs(omega) > 90.0f) {
    omega = omega - 180.0f;
    phi = phi + 180.0f;
    if (phi > 360.0f) phi = phi - 360.0f;
    chi = -chi;
  }
  if (phi > 360.0f) phi = phi - 360.0f;
  if (phi < 0.0f) phi = phi + 360.0f;
  if (omega > 360.0f) omega = omega - 360.0f;
  if (omega < 0.0f) omega = omega + 360.0f;
  rot[0] = phi;
  rot[1] = chi;
  rot[2] = omega;
}

void cellchk(int unit, int laue, int iaxis, std::span<float, 3> abc, std::span<float, 3> ang) {
  float na[3] = {abc[0], abc[1], abc[2]};
  float ng[3] = {ang[0], ang[1], ang[2]};
  auto right = [&]() { ng[0] = ng[1] = ng[2] = 90.0f; };
  // For example, edges 10.0, 10.1 and 9.9 average to 10.0. The 10.1 edge warns because |1 -
  // 10.1/10.0| = 0.01 exceeds 1e-4.
  if (laue == 13 || laue == 14) {
    na[0] = na[1] = na[2] = (abc[0] + abc[1] + abc[2]) / 3.0f;
    right();
  } else if (laue >= 8 && laue <= 12) {
    na[0] = na[1] = (abc[0] + abc[1]) / 2.0f;
    ng[0] = ng[1] = 90.0f;
    ng[2] = 120.0f;
  } else if (laue == 6 || laue == 7) {
    na[0] = na[1] = na[2] = (abc[0] + abc[1] + abc[2]) / 3.0f;
    ng[0] = ng[1] = ng[2] = (ang[0] + ang[1] + ang[2]) / 3.0f;
  } else if (laue == 4 || laue == 5) {
    na[0] = na[1] = (abc[0] + abc[1]) / 2.0f;
    right();
  } else if (laue == 3) {
    right();
  } else if (laue == 2) {
    // A rejected space-group symbol leaves a unique axis outside 1-3: nothing to keep.
    if (iaxis < 1 || iaxis > 3) return;
    right();
    ng[iaxis - 1] = ang[iaxis - 1];
  }

  for (int i = 0; i < 3; ++i) {
    // An edge forced to 0 counts as changed unless it was 0 already.
    bool moved = na[i] != 0.0f ? std::fabs(1.0f - abc[i] / na[i]) > 1.0E-4f : abc[i] != 0.0f;
    if (moved) fmtwrite(unit, "(A,I1,A,F10.5)", " *** WARNING *** ABC(", i + 1, ") was changed to", na[i]);
    // Angles are compared in absolute degrees, edges relatively.
    if (std::fabs(ang[i] - ng[i]) > 0.01f)
      fmtwrite(unit, "(A,I1,A,F10.5)", " *** WARNING *** ANG(", i + 1, ") was changed to", ng[i]);
    abc[i] = na[i];
    ang[i] = ng[i];
  }
}

}  // namespace kvel
