/*
 * Checks two routines. abcpco must recover cell edges, cell angles and the three rotation angles
 * from an orientation matrix, and cellchk must force cell constants to a Laue class and warn about
 * each value it changes. The helpers build an orientation matrix from a known cell and known phi,
 * chi and omega: edges() makes the edge vectors, rotation() turns them, and orientation() inverts
 * the product and stores it as a Mat3. The Orient fixture resets the global sign factors in
 * SET_ANGS.SETANG to 1 before and after each test, because abcpco reads them and they outlive a
 * test. The cellchk tests capture standard output and call flushall before reading what was
 * written.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "crystal/orient.hpp"
#include "runtime/units.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

using V3 = std::array<float, 3>;
using D33 = std::array<std::array<double, 3>, 3>;  // [row][column]

// Degrees-to-radians factor; acos(-1) is pi.
const double D2R = std::acos(-1.0) / 180.0;

// Plain 3x3 product a·b. The result starts zeroed, so each entry is the sum of its three terms.
D33 mul(const D33& a, const D33& b) {
  D33 p{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) p[i][j] += a[i][k] * b[k][j];
  return p;
}

// Inverse by the adjugate. The cyclic indices (j+1)%3 and (j+2)%3 carry the cofactor signs, so no
// explicit (-1)^(i+j) term is needed. r[j][i] gets cofactor (i,j), which transposes the cofactor
// matrix while dividing by det.
D33 inverse(const D33& a) {
  D33 r{};
  double det = 0;
  for (int j = 0; j < 3; ++j)
    det += a[0][j] * (a[1][(j + 1) % 3] * a[2][(j + 2) % 3] - a[1][(j + 2) % 3] * a[2][(j + 1) % 3]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      r[j][i] = (a[(i + 1) % 3][(j + 1) % 3] * a[(i + 2) % 3][(j + 2) % 3] -
                 a[(i + 1) % 3][(j + 2) % 3] * a[(i + 2) % 3][(j + 1) % 3]) /
                det;
  return r;
}

// Edge vectors of the cell as rows, a along x and c in the x-z plane; b solved from its
// length and its angles with a and c.
D33 edges(const V3& abc, const V3& ang) {
  // Example: for a cubic cell with all angles 90, bx and bz come out 0 and by equals b.
  double a = abc[0], b = abc[1], c = abc[2];
  double ca = std::cos(ang[0] * D2R), cb = std::cos(ang[1] * D2R), cg = std::cos(ang[2] * D2R);
  D33 e{};
  e[0] = {a, 0, 0};
  // Vector c lies in the x-z plane at angle beta from a.
  e[2] = {c * cb, 0, c * std::sin(ang[1] * D2R)};
  // Since a lies along x, the dot product a·b = a·b·cos(gamma) fixes the x component of b.
  double bx = b * cg;
  // Derived from b·c = b·c·cos(alpha): bx·cx + bz·cz must equal b·c·ca, and this is solved for bz.
  double bz = (b * c * ca - bx * e[2][0]) / e[2][2];
  // The y component takes whatever length is left, so |b| equals the requested edge.
  double by = std::sqrt(b * b - bx * bx - bz * bz);
  e[1] = {bx, by, bz};
  return e;
}

// Rotation with third column (sin chi sin omega, sin chi cos omega, cos chi) and third row
// (sin chi sin phi, -sin chi cos phi, cos chi): Rz(omega) Rx(chi) Rz(phi) of the passive form.
D33 rotation(double phi, double chi, double omega) {
  // Passive rotation about z: the sign of s sits above the diagonal.
  auto rz = [](double t) {
    double c = std::cos(t * D2R), s = std::sin(t * D2R);
    return D33{{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
  };
  double c = std::cos(chi * D2R), s = std::sin(chi * D2R);
  D33 rx{{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
  // Applied right to left: phi first, then chi, then omega.
  return mul(mul(rz(omega), rx), rz(phi));
}

// The orientation matrix whose inverse has the rotated edge vectors as rows.
Mat3 orientation(const V3& abc, const V3& ang, double phi, double chi, double omega) {
  // The rotated edges are inverted to give the matrix that abcpco takes apart.
  D33 ub = inverse(mul(edges(abc, ang), rotation(phi, chi, omega)));
  Mat3 m;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[j * 3 + i] = static_cast<float>(ub[i][j]);
  return m;
}

// Difference of two angles in degrees, modulo 360.
double angdiff(double x, double y) {
  // fmod keeps the sign of x-y, so d lies in (-360, 360) before the two folds. Example: x=1, y=359
  // gives fmod = -358, which folds to 2.
  double d = std::fmod(x - y, 360.0);
  if (d > 180) d -= 360;
  if (d < -180) d += 360;
  return d;
}

class Orient : public ::testing::Test {
 protected:
  // The factors are global state, so each test starts from all-positive factors.
  void SetUp() override { setfactors(1, 1, 1); }
  // Also reset after each test, so a test that changes them, as SignFactorsApplyBeforeFolding
  // does, cannot leak into later ones.
  void TearDown() override { setfactors(1, 1, 1); }
  // The argument order chi, phi, omega maps to indices 21, 22 and 23.
  static void setfactors(float chi, float phi, float omega) {
    SET_ANGS.SETANG[21] = chi;
    SET_ANGS.SETANG[22] = phi;
    SET_ANGS.SETANG[23] = omega;
  }
};

using kvel::test::stdoutof;

}  // namespace

// Runs all five cells against all five rotations, 25 cases in total. Each case rebuilds the matrix
// and checks abcpco's cell and its folded angles.
TEST_F(Orient, CellAndAnglesComeBackFromKnownOrientations) {
  struct Cell {
    const char* name;
    V3 abc, ang;
  };
  // The cells cover right-angled, oblique and 120-degree cases, so edges() exercises every branch
  // of the b-vector solution.
  const std::vector<Cell> cells = {
      {"cubic", {10, 10, 10}, {90, 90, 90}},
      {"orthorhombic", {5.2f, 7.4f, 9.6f}, {90, 90, 90}},
      {"monoclinic", {5.5f, 7.1f, 9.3f}, {90, 101.3f, 90}},
      {"triclinic", {6.1f, 7.2f, 8.3f}, {101.5f, 82.3f, 112.7f}},
      {"hexagonal", {3, 3, 5}, {90, 90, 120}},
  };
  struct Rot {
    double phi, chi, omega;   // as built
    double ephi, echi, eomega;  // as abcpco reports them
  };
  // Example from the fourth row: omega 135 becomes 135-180 = -45, reported as 315; phi 40 becomes
  // 220; chi 50 becomes -50. The fifth row adds 180 to a negative omega (-150 to 30) and folds phi
  // 430 to 70.
  const std::vector<Rot> rots = {
      {30, 40, 20, 30, 40, 20},
      {200, 75, -35, 200, 75, 325},   // omega folded into 0..360
      {-10, 120, 80, 350, 120, 80},   // phi folded
      {40, 50, 135, 220, -50, 315},   // |omega| > 90: omega - 180, phi + 180, chi negated
      {250, 60, -150, 70, -60, 30},   // the same with phi + 180 beyond 360
  };
  for (const auto& c : cells)
    for (const auto& r : rots) {
      SCOPED_TRACE(std::string(c.name) + " phi " + std::to_string(r.phi) + " omega " + std::to_string(r.omega));
      Mat3 ub = orientation(c.abc, c.ang, r.phi, r.chi, r.omega);
      V3 abc, ang, rot;
      // A well-conditioned matrix must produce no output, in particular no singular-matrix
      // message.
      EXPECT_EQ(stdoutof([&] { abcpco(ub, abc, ang, rot); }), "");
      for (int i = 0; i < 3; ++i) {
        // The edge tolerance is relative: for 9.6 it is about 1.9e-4.
        EXPECT_NEAR(abc[i], c.abc[i], 2e-5 * c.abc[i]);
        EXPECT_NEAR(ang[i], c.ang[i], 2e-3);
      }
      // Phi and omega are compared modulo 360 through angdiff; chi is compared directly because
      // its sign records the fold.
      EXPECT_NEAR(angdiff(rot[0], r.ephi), 0, 2e-3);
      EXPECT_NEAR(rot[1], r.echi, 2e-3);
      EXPECT_NEAR(angdiff(rot[2], r.eomega), 0, 2e-3);
      // Reported phi and omega must lie in 0..360 after folding.
      EXPECT_GE(rot[0], 0.0f);
      EXPECT_LE(rot[0], 360.0f);
      EXPECT_GE(rot[2], 0.0f);
      EXPECT_LE(rot[2], 360.0f);
    }
}

TEST_F(Orient, DiagonalMatrixHasNoRotation) {
  // A diagonal matrix with 0.1 on the diagonal stands for a cubic cell of edge 1/0.1 = 10 with no
  // rotation.
  Mat3 ub = {0.1f, 0, 0, 0, 0.1f, 0, 0, 0, 0.1f};
  V3 abc, ang, rot;
  abcpco(ub, abc, ang, rot);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(abc[i], 10.0f, 1e-5);
    EXPECT_NEAR(ang[i], 90.0f, 1e-4);
  }
  // Phi and omega are expected to be exactly zero, not merely close.
  EXPECT_EQ(rot[0], 0.0f);
  EXPECT_EQ(rot[2], 0.0f);
  EXPECT_NEAR(rot[1], 0.0f, 1e-4);
}

// The sign factors act on the raw angles before folding. Negating phi turns 30 into 330. Negating
// chi and omega gives -40 and -20, and -20 folds to 340.
TEST_F(Orient, SignFactorsApplyBeforeFolding) {
  V3 cell = {5.2f, 7.4f, 9.6f}, right = {90, 90, 90};
  Mat3 ub = orientation(cell, right, 30, 40, 20);
  V3 abc, ang, rot;
  setfactors(1, -1, 1);
  abcpco(ub, abc, ang, rot);
  EXPECT_NEAR(rot[0], 330.0f, 2e-3);
  EXPECT_NEAR(rot[1], 40.0f, 2e-3);
  EXPECT_NEAR(rot[2], 20.0f, 2e-3);
  setfactors(-1, 1, -1);
  abcpco(ub, abc, ang, rot);
  EXPECT_NEAR(rot[0], 30.0f, 2e-3);
  EXPECT_NEAR(rot[1], -40.0f, 2e-3);
  EXPECT_NEAR(rot[2], 340.0f, 2e-3);
}

TEST_F(Orient, SingularMatrixDrawsTheMessage) {
  // The third row is the sum of the first two, so the determinant is zero.
  Mat3 ub = {0.1f, 0, 0, 0, 0.1f, 0, 0.1f, 0.1f, 0};
  V3 abc, ang, rot;
  std::string out = stdoutof([&] { abcpco(ub, abc, ang, rot); });
  // rfind(...,0)==0 checks that the output starts with the message; more may follow it.
  EXPECT_EQ(out.rfind(" Matrix is SINGULAR.  Determinant set to 1.0E-30\n", 0), 0u) << out;
}

namespace {

// One cellchk case: the Laue class and unique axis, the input cell, the cell expected after
// forcing, and the exact warning text.
struct CheckCase {
  const char* name;
  int laue, iaxis;
  V3 abc, ang;
  V3 eabc, eang;
  std::string out;
};

}  // namespace

// The cases show that values within a small tolerance are forced silently (89.995 to 90, 24.999 to
// 25) while larger departures produce a warning. Warnings come per index: ABC(i), then ANG(i),
// then index i+1. For rhombohedral the edges average to (5+5.3+5.6)/3 = 5.3 and the angles to 81,
// so index 2, already at the mean, draws no warning.
TEST(Cellchk, ForcesTheCellAndWarnsInOrder) {
  const std::vector<CheckCase> cases = {
      {"cubic", 14, 0, {10.01f, 9.99f, 10.0f}, {90.02f, 89.995f, 90}, {10, 10, 10}, {90, 90, 90},
       " *** WARNING *** ABC(1) was changed to  10.00000\n"
       " *** WARNING *** ANG(1) was changed to  90.00000\n"
       " *** WARNING *** ABC(2) was changed to  10.00000\n"},
      {"hexagonal", 12, 0, {3.001f, 2.999f, 5.0f}, {90, 90, 119.995f}, {3, 3, 5}, {90, 90, 120},
       " *** WARNING *** ABC(1) was changed to   3.00000\n"
       " *** WARNING *** ABC(2) was changed to   3.00000\n"},
      {"trigonal", 8, 0, {4, 4, 6}, {90.5f, 89.5f, 118}, {4, 4, 6}, {90, 90, 120},
       " *** WARNING *** ANG(1) was changed to  90.00000\n"
       " *** WARNING *** ANG(2) was changed to  90.00000\n"
       " *** WARNING *** ANG(3) was changed to 120.00000\n"},
      {"rhombohedral", 7, 0, {5, 5.3f, 5.6f}, {80, 81, 82}, {5.3f, 5.3f, 5.3f}, {81, 81, 81},
       " *** WARNING *** ABC(1) was changed to   5.30000\n"
       " *** WARNING *** ANG(1) was changed to  81.00000\n"
       " *** WARNING *** ABC(3) was changed to   5.30000\n"
       " *** WARNING *** ANG(3) was changed to  81.00000\n"},
      {"tetragonal", 5, 0, {25.001f, 24.999f, 5.002f}, {90, 90, 90}, {25, 25, 5.002f}, {90, 90, 90}, ""},
      {"orthorhombic", 3, 0, {5.001f, 6, 7}, {90.1f, 90, 89.95f}, {5.001f, 6, 7}, {90, 90, 90},
       " *** WARNING *** ANG(1) was changed to  90.00000\n"
       " *** WARNING *** ANG(3) was changed to  90.00000\n"},
      {"monoclinic b", 2, 2, {5, 6, 7}, {90.005f, 101.3f, 90.2f}, {5, 6, 7}, {90, 101.3f, 90},
       " *** WARNING *** ANG(3) was changed to  90.00000\n"},
      {"monoclinic c", 2, 3, {5, 6, 7}, {90.2f, 90, 101.3f}, {5, 6, 7}, {90, 90, 101.3f},
       " *** WARNING *** ANG(1) was changed to  90.00000\n"},
      {"monoclinic a", 2, 1, {5, 6, 7}, {101.3f, 91, 90}, {5, 6, 7}, {101.3f, 90, 90},
       " *** WARNING *** ANG(2) was changed to  90.00000\n"},
      {"rejected symbol", 2, 4, {5, 6, 7}, {80, 91, 92}, {5, 6, 7}, {80, 91, 92}, ""},
      {"triclinic", 1, 0, {5, 6, 7}, {80, 91, 92}, {5, 6, 7}, {80, 91, 92}, ""},
      {"no group", 0, 0, {5, 6, 7}, {80, 91, 92}, {5, 6, 7}, {80, 91, 92}, ""},
      {"unknown class", 15, 0, {5, 6, 7}, {80, 91, 92}, {5, 6, 7}, {80, 91, 92}, ""},
      // The edge tolerance is relative: 0.002 on 25 passes, 0.002 on 5 does not.
      {"relative edge", 4, 0, {5.002f, 4.998f, 25.002f}, {90, 90, 90}, {5, 5, 25.002f}, {90, 90, 90},
       " *** WARNING *** ABC(1) was changed to   5.00000\n"
       " *** WARNING *** ABC(2) was changed to   5.00000\n"},
      // Edges averaging to 0 leave no division by zero.
      {"zero edges", 13, 0, {0, 0, 0}, {90, 90, 90}, {0, 0, 0}, {90, 90, 90}, ""},
      {"edge forced to 0", 4, 0, {1, -1, 3}, {90, 90, 90}, {0, 0, 3}, {90, 90, 90},
       " *** WARNING *** ABC(1) was changed to   0.00000\n"
       " *** WARNING *** ABC(2) was changed to   0.00000\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // cellchk changes the cell in place, so it works on copies of the case data.
    V3 abc = c.abc, ang = c.ang;
    testing::internal::CaptureStdout();
    // Unit 6 is the unit that writes to standard output here, so the warnings land in the captured
    // stream.
    cellchk(6, c.laue, c.iaxis, abc, ang);
    // The output is flushed before the capture is read so that buffered warnings are included.
    flushall();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.out);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(abc[i], c.eabc[i], 1e-5);
      EXPECT_NEAR(ang[i], c.eang[i], 1e-4);
    }
  }
}

// With a unit other than 6 the warnings go only to that unit's file. Unit 21 is opened in a
// scratch directory, standard output stays empty, and the file is read after the unit is closed.
TEST(Cellchk, WarningsGoToTheUnitGiven) {
  kvel::test::ScratchDir dir("cellchk");
  OpenArgs a;
  a.file = "WARN.TXT";
  a.status = "REPLACE";
  ASSERT_EQ(openunit(21, a), 0);
  // The edges are off by 0.001 and gamma by 0.1, so for class 11 all three changes are large
  // enough to be reported.
  V3 abc = {3.001f, 2.999f, 5}, ang = {90, 90, 119.9f};
  testing::internal::CaptureStdout();
  cellchk(21, 11, 0, abc, ang);
  flushall();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  closeunit(21);
  EXPECT_EQ(kvel::test::readfile("WARN.TXT"),
            " *** WARNING *** ABC(1) was changed to   3.00000\n"
            " *** WARNING *** ABC(2) was changed to   3.00000\n"
            " *** WARNING *** ANG(3) was changed to 120.00000\n");
}
