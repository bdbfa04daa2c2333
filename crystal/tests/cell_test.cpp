/*
 * Tests the cell geometry and 3x3 matrix routines. `celvol`'s volume and reciprocal metric are
 * compared with a double-precision inverse of the metric tensor, and `amatrx`'s edge-vector matrix
 * and inverse are checked. Other tests cover determinant, inverse and products (including output
 * that aliases an input), strided dot products, packing a 3x3 into six terms, and `matinv`'s
 * pivoted inversion and its error messages. A Mat3 is indexed through m3(i, j) with 1-based
 * indices and stored by columns, as the `dotpro` test shows, and `rows()` builds one from its
 * rows. Printed messages are captured by `stdoutof` and compared as exact strings, newline
 * included.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "crystal/cell.hpp"
#include "runtime/units.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

using V3 = std::array<float, 3>;
using V6 = std::array<float, 6>;

// The exact line `invrt` prints when the determinant is exactly zero.
const char* SINGULAR = " Matrix is SINGULAR.  Determinant set to 1.0E-30\n";

// A matrix from its rows.
Mat3 rows(std::array<float, 3> r1, std::array<float, 3> r2, std::array<float, 3> r3) {
  Mat3 m;
  for (int j = 1; j <= 3; ++j) {
    m[m3(1, j)] = r1[j - 1];
    m[m3(2, j)] = r2[j - 1];
    m[m3(3, j)] = r3[j - 1];
  }
  return m;
}

// Compares element by element, so a failure names the flat index that differs.
void expectnear(const Mat3& a, const Mat3& b, float tol) {
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(a[k], b[k], tol) << "element " << k;
}

using kvel::test::stdoutof;

// G^-1 of a cell in double precision, as its six terms with doubled off-diagonals.
V6 reciprocal(const V3& abc, const V3& ang) {
  // G holds g_ij = a_i a_j cos(angle between edges i and j). det is expanded along row 0. Because
  // `cof` uses cyclic indices, it already carries the cofactor's sign. G is symmetric, so
  // cofactor(i, j) / det is the (i, j) term of the inverse. For a cubic cell with a = 5, this
  // gives 1/25 = 0.04 and zero off-diagonals.
  const double d2r = std::acos(-1.0) / 180.0;
  double g[3][3], a = abc[0], b = abc[1], c = abc[2];
  double ca = std::cos(ang[0] * d2r), cb = std::cos(ang[1] * d2r), cg = std::cos(ang[2] * d2r);
  g[0][0] = a * a, g[1][1] = b * b, g[2][2] = c * c;
  g[0][1] = g[1][0] = a * b * cg, g[0][2] = g[2][0] = a * c * cb, g[1][2] = g[2][1] = b * c * ca;
  double det = g[0][0] * (g[1][1] * g[2][2] - g[1][2] * g[2][1]) - g[0][1] * (g[1][0] * g[2][2] - g[1][2] * g[2][0]) +
               g[0][2] * (g[1][0] * g[2][1] - g[1][1] * g[2][0]);
  auto cof = [&](int i, int j) {
    int i1 = (i + 1) % 3, i2 = (i + 2) % 3, j1 = (j + 1) % 3, j2 = (j + 2) % 3;
    return g[i1][j1] * g[i2][j2] - g[i1][j2] * g[i2][j1];
  };
  return {float(cof(0, 0) / det), float(cof(1, 1) / det), float(cof(2, 2) / det),
          float(2 * cof(0, 1) / det), float(2 * cof(0, 2) / det), float(2 * cof(1, 2) / det)};
}

}  // namespace

TEST(Celvol, VolumesAndReciprocalMetrics) {
  struct Case {
    V3 abc, ang;
    float vol;
  };
  const double s120 = std::sin(120.0 * std::acos(-1.0) / 180.0);
  // The hexagonal volume is 45 * sin 120, about 38.97. The triclinic case carries 0 so that only
  // its metric is checked.
  std::vector<Case> cases = {
      {{5, 5, 5}, {90, 90, 90}, 125.0f},
      {{3, 3, 5}, {90, 90, 120}, float(45.0 * s120)},
      {{5.5f, 7.1f, 9.3f}, {90, 101.3f, 90}, float(5.5 * 7.1 * 9.3 * std::sin(101.3 * std::acos(-1.0) / 180.0))},
      {{6.1f, 7.2f, 8.3f}, {75, 85, 95}, 0.0f},
  };
  for (const auto& c : cases) {
    V6 r{};
    float vol = -1;
    celvol(c.abc, c.ang, r, vol);
    // A zero expected volume skips the volume check, but the metric is still compared.
    if (c.vol > 0) {
      EXPECT_NEAR(vol, c.vol, 1e-5 * c.vol) << c.abc[0];
    }
    V6 want = reciprocal(c.abc, c.ang);
    // An absolute tolerance of 2e-6 is used, since the terms here are of order 0.01 to 0.1.
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r[k], want[k], 2e-6) << c.abc[0] << " term " << k;
  }
  // The cubic and hexagonal values themselves.
  V6 r{};
  float vol;
  celvol(V3{5, 5, 5}, V3{90, 90, 90}, r, vol);
  EXPECT_FLOAT_EQ(r[0], 0.04f);
  EXPECT_NEAR(r[3], 0.0f, 1e-7);
  celvol(V3{3, 3, 5}, V3{90, 90, 120}, r, vol);
  // For the hexagonal cell, a*^2 = 1/(a^2 sin^2 gamma) = 1/(9 * 0.75) = 4/27.
  EXPECT_NEAR(r[0], 4.0f / 27.0f, 1e-6);
  EXPECT_NEAR(r[3], 4.0f / 27.0f, 1e-6);  // gamma* = 60: D = a*^2 > 0
  EXPECT_NEAR(r[4], 0.0f, 1e-7);
  EXPECT_NEAR(r[5], 0.0f, 1e-7);
  EXPECT_NEAR(r[2], 0.04f, 1e-7);
}

TEST(Celvol, ImpossibleCellGivesZeroVolumeAndKeepsMetric) {
  // A zero edge (det G = 0) and an angle triple no cell has (det G < 0).
  for (auto [abc, ang] : std::vector<std::pair<V3, V3>>{{{0, 5, 5}, {90, 90, 90}}, {{5, 6, 7}, {100, 100, 170}}}) {
    // r is pre-filled with 1..6 so the check can see that `celvol` left it unchanged.
    V6 r = {1, 2, 3, 4, 5, 6};
    float vol = -1;
    celvol(abc, ang, r, vol);
    EXPECT_EQ(vol, 0.0f);
    EXPECT_EQ(r, (V6{1, 2, 3, 4, 5, 6}));
  }
}

TEST(Amatrx, RowsAreEdgeVectorsAndInverseMatches) {
  V3 abc = {6.1f, 7.2f, 8.3f}, ang = {75, 85, 95};
  Mat3 o, oi;
  amatrx(abc, ang, o, oi);
  // Row lengths and mutual angles give back the cell; a along x, c in the x-z plane.
  auto row = [&](int i) { return V3{o[m3(i, 1)], o[m3(i, 2)], o[m3(i, 3)]}; };
  auto dot = [](V3 x, V3 y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; };
  const float d2r = std::acos(-1.0f) / 180.0f;
  EXPECT_NEAR(std::sqrt(dot(row(1), row(1))), 6.1f, 1e-5);
  EXPECT_NEAR(std::sqrt(dot(row(2), row(2))), 7.2f, 1e-5);
  EXPECT_NEAR(std::sqrt(dot(row(3), row(3))), 8.3f, 1e-5);
  EXPECT_NEAR(dot(row(2), row(3)), 7.2f * 8.3f * std::cos(75 * d2r), 1e-4);
  EXPECT_NEAR(dot(row(1), row(3)), 6.1f * 8.3f * std::cos(85 * d2r), 1e-4);
  EXPECT_NEAR(dot(row(1), row(2)), 6.1f * 7.2f * std::cos(95 * d2r), 1e-4);
  EXPECT_EQ(o[m3(1, 2)], 0.0f);
  EXPECT_EQ(o[m3(1, 3)], 0.0f);
  EXPECT_EQ(o[m3(3, 2)], 0.0f);
  EXPECT_GT(caldet(o), 0.0f);  // right-handed
  Mat3 p;
  // The product of the matrix and its inverse must be the identity to within 1e-6.
  prodmm(o, oi, p);
  expectnear(p, rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1e-6);
}

TEST(Amatrx, SmallAnglesAreCosines) {
  V3 abc = {4, 5, 6};
  Mat3 o1, i1, o2, i2;
  // An angle of 0 gives the same matrices as 90, and 0.5 gives the same as 60. Because cos 90 = 0
  // and cos 60 = 0.5, these small values are taken as the cosine itself.
  amatrx(abc, V3{0, 0, 0}, o1, i1);
  amatrx(abc, V3{90, 90, 90}, o2, i2);
  expectnear(o1, o2, 1e-5);
  expectnear(i1, i2, 1e-6);
  amatrx(abc, V3{0.5f, 90, 90}, o1, i1);
  amatrx(abc, V3{60, 90, 90}, o2, i2);
  expectnear(o1, o2, 1e-5);
  expectnear(i1, i2, 1e-6);
}

TEST(Matrix3, InverseProductsAndDeterminant) {
  Mat3 a = rows({2, 1, 0}, {1, 3, 1}, {0, 1, 4});
  // The determinant is 2(3*4 - 1*1) - 1(1*4 - 1*0) = 22 - 4 = 18.
  EXPECT_FLOAT_EQ(caldet(a), 18.0f);
  EXPECT_FLOAT_EQ(caldet(rows({1, 2, 3}, {4, 5, 6}, {7, 8, 10})), -3.0f);
  Mat3 b;
  invrt(a, b);
  Mat3 p;
  prodmm(a, b, p);
  expectnear(p, rows({1, 0, 0}, {0, 1, 0}, {0, 0, 1}), 1e-6);
  // Cofactors over the determinant: the (1,3) element of the inverse is 1/18.
  EXPECT_NEAR(b[m3(1, 3)], 1.0f / 18.0f, 1e-7);

  Mat3 c = rows({1, 2, 3}, {0, 1, 4}, {5, 6, 0});
  Mat3 ab, abt;
  prodmm(a, c, ab);
  // Row 1 of a, (2, 1, 0), times the columns of c gives 2, 5 and 10.
  EXPECT_EQ(ab, rows({2, 5, 10}, {6, 11, 15}, {20, 25, 4}));
  prodmmt(a, c, abt);
  // The second factor is transposed, so row 1 of a times the rows of c gives 4, 1 and 16.
  EXPECT_EQ(abt, rows({4, 1, 16}, {10, 7, 23}, {14, 17, 6}));
  Mat3 ai = a;
  inv(ai);
  // In-place `inv` must match `invrt` exactly, bit for bit.
  EXPECT_EQ(ai, b);
}

TEST(Matrix3, OutputMayBeAnInput) {
  Mat3 a = rows({2, 1, 0}, {1, 3, 1}, {0, 1, 4}), c = rows({1, 2, 3}, {0, 1, 4}, {5, 6, 0});
  Mat3 want, x;
  invrt(a, want);
  x = a;
  // The output may be the same object as one or both inputs, and the result must still be
  // bit-identical.
  invrt(x, x);
  EXPECT_EQ(x, want);

  prodmm(a, c, want);
  x = a;
  prodmm(x, c, x);
  EXPECT_EQ(x, want);
  x = c;
  prodmm(a, x, x);
  EXPECT_EQ(x, want);
  x = a;
  prodmm(x, x, x);
  prodmm(a, a, want);
  EXPECT_EQ(x, want);

  prodmmt(a, c, want);
  x = a;
  prodmmt(x, c, x);
  EXPECT_EQ(x, want);
  x = c;
  prodmmt(a, x, x);
  EXPECT_EQ(x, want);
}

TEST(Matrix3, SingularAndTinyDeterminants) {
  Mat3 z{}, b;
  b.fill(7);
  EXPECT_EQ(stdoutof([&] { invrt(z, b); }), SINGULAR);
  // All cofactors of the zero matrix are 0, so dividing by 1.0E-30 still gives zeros.
  for (float v : b) EXPECT_EQ(v, 0.0f);

  // A rank-2 matrix: the message, and cofactors divided by 1.0E-30.
  Mat3 r2 = rows({1, 2, 3}, {2, 4, 6}, {0, 0, 1});
  EXPECT_EQ(stdoutof([&] { invrt(r2, b); }), SINGULAR);
  // Cofactor (1,1) of r2 is 4*1 - 6*0 = 4.
  EXPECT_FLOAT_EQ(b[m3(1, 1)], 4.0f / 1.0E-30f);

  // Small but not below 1.0E-30: used as it is, silently.
  Mat3 d = rows({1.0E-11f, 0, 0}, {0, 1, 0}, {0, 0, 1});
  EXPECT_EQ(stdoutof([&] { invrt(d, b); }), "");
  EXPECT_FLOAT_EQ(b[m3(1, 1)], 1.0E11f);
  EXPECT_FLOAT_EQ(b[m3(2, 2)], 1.0f);

  // Below 1.0E-30 but not 0: replaced by 1.0E-30 keeping its sign, without a message.
  Mat3 t = rows({-1.0E-20f, 0, 0}, {0, 1.0E-20f, 0}, {0, 0, 1});
  EXPECT_EQ(stdoutof([&] { invrt(t, b); }), "");
  EXPECT_FLOAT_EQ(b[m3(1, 1)], 1.0E-20f / -1.0E-30f);

  // Through inv and amatrx as well.
  EXPECT_EQ(stdoutof([&] { inv(z); }), SINGULAR);
  Mat3 o, oi;
  EXPECT_EQ(stdoutof([&] { amatrx(V3{0, 5, 5}, V3{90, 90, 90}, o, oi); }), SINGULAR);
}

TEST(Dotpro, StridesAndEmptySums) {
  // A 3 x 3 matrix by columns: INCX = 3 walks along row 2, INCY = 1 down column 3.
  Mat3 a = rows({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
  // The start at index 1 with stride 3 reads 4, 5, 6, and the start at 6 with stride 1 reads 3, 6,
  // 9.
  EXPECT_EQ(dotpro(3, std::span<const float>(a).subspan(1), 3, std::span<const float>(a).subspan(6), 1),
            4.0f * 3 + 5.0f * 6 + 6.0f * 9);
  // A count of zero or less gives an empty sum.
  EXPECT_EQ(dotpro(0, a, 1, a, 1), 0.0f);
  EXPECT_EQ(dotpro(-2, a, 1, a, 1), 0.0f);
  // With strides 2 and 1, x reads a[0] and a[2] (1 and 7), and y reads a[0] and a[1] (1 and 4).
  EXPECT_EQ(dotpro(2, a, 2, a, 1), 1.0f * 1 + 7.0f * 4);
  // A walk that would leave the arrays stops contributing instead of reading past them.
  std::array<float, 2> x = {1, 2};
  EXPECT_EQ(dotpro(5, x, 1, a, 1), 1.0f * 1 + 2.0f * 4);
}

TEST(M33tot6, HalvedOnlyForOne) {
  Mat3 t = rows({1, 2, 3}, {4, 5, 6}, {7, 8, 9});
  V6 v;
  m33tot6(t, v, 0);
  // The output holds the diagonal, then (1,2)+(2,1), (1,3)+(3,1) and (2,3)+(3,2): 2+4 = 6, 3+7 =
  // 10 and 6+8 = 14.
  EXPECT_EQ(v, (V6{1, 5, 9, 6, 10, 14}));
  m33tot6(t, v, 1);
  // A third argument of 1 halves the sums to 3, 5 and 7. The value 2 behaves like 0.
  EXPECT_EQ(v, (V6{1, 5, 9, 3, 5, 7}));
  m33tot6(t, v, 2);
  EXPECT_EQ(v, (V6{1, 5, 9, 6, 10, 14}));
  Mat3 s = rows({1, 2, 3}, {2, 5, 6}, {3, 6, 9});
  m33tot6(s, v, 1);
  // For a symmetric matrix the halved sums are just the off-diagonal elements.
  EXPECT_EQ(v, (V6{1, 5, 9, 2, 3, 6}));
}

TEST(Matinv, SmallCases) {
  std::array<float, 4> a = {0, 1, 1, 0}, piv{}, w{};
  float det = 0;
  EXPECT_EQ(stdoutof([&] { matinv(a, 2, 2, piv, det, w); }), "");
  EXPECT_EQ(det, -1.0f);
  EXPECT_EQ(a, (std::array<float, 4>{0, 1, 1, 0}));
  // The zero first element forces a row swap. piv[0] records that row 2 was used for column 1, and
  // the swap gives det -1.
  EXPECT_EQ(piv[0], 2.0f);

  std::array<float, 1> one = {4}, p1{}, w1{};
  matinv(one, 1, 1, p1, det, w1);
  EXPECT_EQ(det, 4.0f);
  EXPECT_EQ(one[0], 0.25f);
  one[0] = 0;
  EXPECT_EQ(stdoutof([&] { matinv(one, 1, 1, p1, det, w1); }), " MATINV ERROR ****  SYSTEM SINGULAR\n");
  EXPECT_EQ(det, 0.0f);
}

TEST(Matinv, InverseTimesMatrixIsIdentity) {
  // A 4 x 4 matrix held with leading dimension 5; pivoting is needed (a zero first element).
  const int ia = 5, n = 4;
  const float m[4][4] = {{0, 2, 1, 3}, {1, 1, 0, 2}, {4, -1, 2, 0}, {2, 3, 5, 1}};
  // Filling with 99 makes any write outside the 4 x 4 block visible in the check at the end.
  std::vector<float> a(ia * n, 99.0f);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) a[i + ia * j] = m[i][j];
  std::array<float, 4> piv{}, w{};
  float det = 0;
  matinv(a, ia, n, piv, det, w);
  // det by cofactor expansion in double.
  auto det3 = [&](int skipr, int skipc) {
    double s[3][3];
    for (int i = 0, r = 0; i < 4; ++i) {
      if (i == skipr) continue;
      for (int j = 0, c = 0; j < 4; ++j) {
        if (j == skipc) continue;
        s[r][c++] = m[i][j];
      }
      ++r;
    }
    return s[0][0] * (s[1][1] * s[2][2] - s[1][2] * s[2][1]) - s[0][1] * (s[1][0] * s[2][2] - s[1][2] * s[2][0]) +
           s[0][2] * (s[1][0] * s[2][1] - s[1][1] * s[2][0]);
  };
  double want = 0;
  // The expected determinant is a Laplace expansion along row 0 with alternating signs.
  for (int j = 0; j < 4; ++j) want += (j % 2 ? -1 : 1) * m[0][j] * det3(0, j);
  EXPECT_NEAR(det, want, 1e-4 * std::fabs(want));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      // The inverse is read by columns with leading dimension ia, so element (k, j) is at a[k +
      // ia*j].
      for (int k = 0; k < n; ++k) s += m[i][k] * a[k + ia * j];
      EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-5) << i << "," << j;
    }
  // The fifth row of each column lies outside the block and is not touched.
  for (int j = 0; j < n; ++j) EXPECT_EQ(a[4 + ia * j], 99.0f);
}

TEST(Matinv, DimensionAndSingularErrors) {
  std::vector<float> a = {1, 2, 3, 4}, piv(3), w(3);
  const std::vector<float> before = a;
  float det = 5;
  const std::string dim = " MATINV ERROR ****  N.LE.0 OR N.GT.IA\n";
  EXPECT_EQ(stdoutof([&] { matinv(a, 2, 0, piv, det, w); }), dim);
  EXPECT_EQ(det, 0.0f);
  det = 5;
  EXPECT_EQ(stdoutof([&] { matinv(a, 2, 3, piv, det, w); }), dim);
  EXPECT_EQ(det, 0.0f);
  // Arrays too small for the N asked: refused the same way, nothing read or written past them.
  EXPECT_EQ(stdoutof([&] { matinv(a, 3, 3, piv, det, w); }), dim);
  EXPECT_EQ(stdoutof([&] { matinv(a, 2, 2, std::span<float>(piv).first(1), det, w); }), dim);
  EXPECT_EQ(a, before);

  // Exactly dependent rows: a zero pivot column.
  std::vector<float> s = {1, 2, 0, 2, 4, 0, 3, 6, 1};
  det = 5;
  EXPECT_EQ(stdoutof([&] { matinv(s, 3, 3, piv, det, w); }), " MATINV ERROR ****  SYSTEM SINGULAR\n");
  EXPECT_EQ(det, 0.0f);
}
