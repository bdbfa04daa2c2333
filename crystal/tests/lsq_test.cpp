/*
 * Tests the symmetric solver `lsss` on packed upper-triangle matrices, the `matscl`/`matuscl`
 * scaling pair used around it, and the index sort `sortr`. `solve()` copies the inputs, pre-fills
 * ipiv with -7 and det with -99 so untouched outputs show, and captures what `lsss` prints. `lsss`
 * leaves the solution in b, the log of the determinant in det, and the inverse in a when invert is
 * nonzero. ipiv[0] counts the columns reported as zero. Results are checked by hand or against
 * `direct()`, a double-precision Gauss-Jordan solve.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

#include "crystal/lsq.hpp"
#include "runtime/units.hpp"
#include "tests/support/support.hpp"

using namespace kvel;

namespace {

using kvel::test::stdoutof;

// The exact text `lsss` prints: the number of zero columns, then the order of the system, each in
// 5 columns.
std::string message(int u, int n) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "\n%5d Columns of the %5d Column matrix are 0.0\n", u, n);
  return buf;
}

// Packed upper triangle of a full symmetric matrix.
std::vector<float> pack(const std::vector<std::vector<double>>& m) {
  // Row by row from the diagonal: (1,1), (1,2), ..., (1,n), (2,2), and so on. For n = 2 this gives
  // {a11, a12, a22}.
  int n = static_cast<int>(m.size());
  std::vector<float> a;
  for (int i = 0; i < n; ++i)
    for (int j = i; j < n; ++j) a.push_back(static_cast<float>(m[i][j]));
  return a;
}

// i and j are 1-based, as `packedpos` takes them.
float at(const std::vector<float>& a, int n, int i, int j) { return a[packedpos(n, i, j)]; }

// Solution and inverse of a symmetric positive definite system by Gauss-Jordan in double.
void direct(std::vector<std::vector<double>> m, std::vector<double> b, std::vector<double>& x,
            std::vector<std::vector<double>>& inv) {
  int n = static_cast<int>(m.size());
  inv.assign(n, std::vector<double>(n, 0));
  for (int i = 0; i < n; ++i) inv[i][i] = 1;
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::fabs(m[r][c]) > std::fabs(m[p][c])) p = r;
    // The same swap is applied to m, inv and b so the three stay aligned.
    std::swap(m[c], m[p]);
    std::swap(inv[c], inv[p]);
    std::swap(b[c], b[p]);
    double d = m[c][c];
    for (int j = 0; j < n; ++j) m[c][j] /= d, inv[c][j] /= d;
    b[c] /= d;
    for (int r = 0; r < n; ++r) {
      if (r == c) continue;
      double f = m[r][c];
      for (int j = 0; j < n; ++j) m[r][j] -= f * m[c][j], inv[r][j] -= f * inv[c][j];
      b[r] -= f * b[c];
    }
  }
  x = b;
}

struct Solved {
  std::vector<float> a, b;
  std::vector<int> ipiv;
  float det = -99;
  std::string out;
};

Solved solve(const std::vector<float>& a, const std::vector<float>& b, int invert, int lunit = 0) {
  // ipiv is sized to n and filled with -7, and det starts at -99, so untouched outputs fail the
  // checks.
  Solved s{a, b, std::vector<int>(b.size(), -7), -99, ""};
  std::vector<float> w(b.size());
  int n = static_cast<int>(b.size());
  s.out = stdoutof([&] { lsss(n, s.a, s.b, s.det, s.ipiv, invert, w, lunit); });
  return s;
}

}  // namespace

TEST(Lsss, OneParameter) {
  Solved s = solve({4}, {2}, 1);
  EXPECT_EQ(s.out, "");
  EXPECT_EQ(s.b[0], 0.5f);
  // det is the natural log of the determinant, here log 4.
  EXPECT_FLOAT_EQ(s.det, std::log(4.0f));
  EXPECT_EQ(s.ipiv[0], 0);
  EXPECT_EQ(s.a[0], 0.25f);

  for (float v : {-1.0f, 0.0f}) {
    Solved u = solve({v}, {3}, 1);
    // A diagonal of -1 or 0 counts as a zero column. The solution, det and inverse all come back
    // 0.
    EXPECT_EQ(u.out, message(1, 1)) << v;
    EXPECT_EQ(u.ipiv[0], 1);
    EXPECT_EQ(u.b[0], 0.0f);
    EXPECT_EQ(u.det, 0.0f);
    EXPECT_EQ(u.a[0], 0.0f);
  }
}

TEST(Lsss, InterchangeAndItsRecord) {
  // Diagonal 1 and 4: row 2 becomes the first pivot.
  Solved s = solve({1, 0, 4}, {1, 8}, 1);
  // ipiv[1] = 2 records that row 2 was taken first. The solution of 1x = 1 and 4y = 8 is (1, 2).
  EXPECT_EQ(s.ipiv, (std::vector<int>{0, 2}));
  EXPECT_FLOAT_EQ(s.b[0], 1.0f);
  EXPECT_FLOAT_EQ(s.b[1], 2.0f);
  EXPECT_FLOAT_EQ(s.det, std::log(4.0f));
  EXPECT_FLOAT_EQ(s.a[0], 1.0f);
  EXPECT_FLOAT_EQ(s.a[1], 0.0f);
  EXPECT_FLOAT_EQ(s.a[2], 0.25f);

  // Equal diagonal elements keep the earlier row.
  Solved e = solve({2, 1, 2}, {3, 3}, 0);
  // With two equal diagonal elements there is no interchange, and both entries stay 0.
  EXPECT_EQ(e.ipiv, (std::vector<int>{0, 0}));
  EXPECT_FLOAT_EQ(e.b[0], 1.0f);
  EXPECT_FLOAT_EQ(e.b[1], 1.0f);
}

TEST(Lsss, IntegerSystemsAgainstDirectSolution) {
  const std::vector<std::vector<std::vector<double>>> systems = {
      {{4, 1, 2}, {1, 9, 3}, {2, 3, 16}},
      {{2, 1, 0, 1}, {1, 10, 2, 3}, {0, 2, 5, 1}, {1, 3, 1, 7}},
      {{6, 2, 1, 0, 1}, {2, 5, 2, 1, 0}, {1, 2, 9, 3, 2}, {0, 1, 3, 4, 1}, {1, 0, 2, 1, 8}},
  };
  for (const auto& m : systems) {
    int n = static_cast<int>(m.size());
    SCOPED_TRACE(n);
    std::vector<double> rhs(n);
    // The right-hand sides are 1, 0, 3, 2, 5: odd indices subtract 2.
    for (int i = 0; i < n; ++i) rhs[i] = i + 1 - 2.0 * (i % 2);
    std::vector<double> x;
    std::vector<std::vector<double>> mi;
    direct(m, rhs, x, mi);
    Solved s = solve(pack(m), std::vector<float>(rhs.begin(), rhs.end()), 1);
    EXPECT_EQ(s.out, "");
    EXPECT_EQ(s.ipiv[0], 0);
    for (int i = 0; i < n; ++i) EXPECT_NEAR(s.b[i], x[i], 1e-5) << i;
    // DET is the log of the determinant: the product of the pivots.
    double logdet = 0;
    {
      auto u = m;
      for (int c = 0; c < n; ++c) {
        // Elimination without pivoting works here because every matrix is positive definite. The
        // log of the determinant is the sum of the logs of its pivots.
        logdet += std::log(u[c][c]);
        for (int r = c + 1; r < n; ++r) {
          double f = u[r][c] / u[c][c];
          for (int j = c; j < n; ++j) u[r][j] -= f * u[c][j];
        }
      }
    }
    EXPECT_NEAR(s.det, logdet, 1e-5);
    // The inverse times the matrix is the identity.
    for (int i = 1; i <= n; ++i)
      for (int j = 1; j <= n; ++j) {
        double p = 0;
        for (int k = 1; k <= n; ++k) p += at(s.a, n, i, k) * m[k - 1][j - 1];
        EXPECT_NEAR(p, i == j ? 1 : 0, 1e-5) << i << "," << j;
      }
    // Without INVERT the solution is the same.
    Solved t = solve(pack(m), std::vector<float>(rhs.begin(), rhs.end()), 0);
    // Turning off the inverse must leave the solution bit-identical.
    EXPECT_EQ(t.b, s.b);
  }
}

TEST(Lsss, ExactlyDependentParameterIsUnresolved) {
  // Parameter 3 = parameter 1 + parameter 2 in every observation: its normal-matrix row is the
  // sum of the first two rows.
  const std::vector<std::vector<double>> obs = {{1, 0, 1}, {0, 1, 1}, {1, 1, 2}, {2, 1, 3}};
  std::vector<std::vector<double>> m(3, std::vector<double>(3, 0));
  std::vector<double> rhs(3, 0);
  const std::vector<double> y = {1, 2, 3, 5};
  for (std::size_t o = 0; o < obs.size(); ++o)
    for (int i = 0; i < 3; ++i) {
      rhs[i] += obs[o][i] * y[o];
      for (int j = 0; j < 3; ++j) m[i][j] += obs[o][i] * obs[o][j];
    }
  Solved s = solve(pack(m), std::vector<float>(rhs.begin(), rhs.end()), 1);
  EXPECT_EQ(s.out, message(1, 3));
  EXPECT_EQ(s.ipiv[0], 1);
  // The largest diagonal (parameter 3) is eliminated first, so the parameter left unresolved is
  // one of the other two; it is 0 and the rest solve the reduced system.
  int zero = -1;
  for (int i = 0; i < 3; ++i)
    if (s.b[i] == 0.0f) zero = i;
  ASSERT_GE(zero, 0);
  std::vector<int> keep;
  for (int i = 0; i < 3; ++i)
    if (i != zero) keep.push_back(i);
  std::vector<std::vector<double>> m2(2, std::vector<double>(2));
  std::vector<double> r2(2), x2;
  for (int i = 0; i < 2; ++i) {
    r2[i] = rhs[keep[i]];
    for (int j = 0; j < 2; ++j) m2[i][j] = m[keep[i]][keep[j]];
  }
  std::vector<std::vector<double>> mi2;
  direct(m2, r2, x2, mi2);
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(s.b[keep[i]], x2[i], 1e-4);
    for (int j = 0; j < 2; ++j) EXPECT_NEAR(at(s.a, 3, keep[i] + 1, keep[j] + 1), mi2[i][j], 1e-4);
  }
  // The unresolved parameter's row of the inverse is entirely zero.
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(at(s.a, 3, zero + 1, j), 0.0f) << j;
}

TEST(Lsss, AllZeroDiagonal) {
  Solved s = solve({0, 1, 2, 0, 3, 0}, {1, 2, 3}, 1);
  EXPECT_EQ(s.out, message(3, 3));
  // All three diagonal elements (packed positions 0, 3 and 5) are zero, so all three columns are
  // reported.
  EXPECT_EQ(s.ipiv, (std::vector<int>{3, 0, 0}));
  EXPECT_EQ(s.det, 0.0f);
  EXPECT_EQ(s.b, (std::vector<float>{0, 0, 0}));
  for (float v : s.a) EXPECT_EQ(v, 0.0f);
}

TEST(Lsss, MessageUnits) {
  // 6: twice on the terminal; 8: only on unit 8; 0 or negative: once on the terminal.
  EXPECT_EQ(solve({-1}, {1}, 0, 6).out, message(1, 1) + message(1, 1));
  EXPECT_EQ(solve({-1}, {1}, 0, 0).out, message(1, 1));
  EXPECT_EQ(solve({-1}, {1}, 0, -3).out, message(1, 1));
}

TEST(Lsss, BadSizesAreRefused) {
  std::vector<float> a = {4, 1}, b = {1, 1}, w(2);
  std::vector<int> ipiv(2, -7);
  float det = 5;
  std::string out = stdoutof([&] { lsss(2, a, b, det, ipiv, 1, w, 0); });
  // A packed 2 x 2 needs 3 elements, so 2 are refused. a is left as it was and det is set to 0.
  EXPECT_EQ(out, " LSSS ERROR ****  ARRAY TOO SMALL FOR N\n");
  EXPECT_EQ(a, (std::vector<float>{4, 1}));
  EXPECT_EQ(det, 0.0f);
  // With N = 0 there is nothing to solve and nothing is printed.
  EXPECT_EQ(stdoutof([&] { lsss(0, a, b, det, ipiv, 1, w, 0); }), "");
}

TEST(Scaling, ScaleSolveUnscale) {
  for (float fact : {1.0f, 2.0f}) {
    SCOPED_TRACE(fact);
    std::vector<float> a = {4, 0, 9}, v = {8, 27}, s(2), w(2);
    std::vector<int> ipiv(2);
    float det;
    matscl(2, 0, fact, a, v, s);
    // s[i] = 1 / sqrt(a_ii * fact), which gives 0.5 / sqrt(fact) for a_11 = 4.
    EXPECT_NEAR(s[0], 0.5f / std::sqrt(fact), 1e-7);
    EXPECT_NEAR(s[1], 1.0f / 3.0f / std::sqrt(fact), 1e-7);
    EXPECT_FLOAT_EQ(a[0], 1.0f);
    EXPECT_FLOAT_EQ(a[2], 1.0f);
    lsss(2, a, v, det, ipiv, 1, w, 0);
    matuscl(2, 0, fact, s, a, v);
    // The true solution is 8/4 = 2 and 27/9 = 3. After unscaling, v holds it divided by fact,
    // while the inverse returns to 1/4 and 1/9 for every fact.
    EXPECT_FLOAT_EQ(v[0], 2.0f / fact);
    EXPECT_FLOAT_EQ(v[1], 3.0f / fact);
    EXPECT_FLOAT_EQ(a[0], 0.25f);
    EXPECT_FLOAT_EQ(a[1], 0.0f);
    EXPECT_FLOAT_EQ(a[2], 1.0f / 9.0f);
  }
}

TEST(Scaling, CorrelationsAndNonPositiveDiagonal) {
  // Off-diagonals become a_ij / sqrt(a_ii a_jj); a non-positive diagonal zeroes its row, column
  // and right-hand side and keeps its diagonal.
  std::vector<float> a = {4, 2, 3, 9, 5, -1}, v = {1, 1, 1}, s(3);
  matscl(3, 0, 1.0f, a, v, s);
  EXPECT_EQ(s[2], 0.0f);
  // The off-diagonal becomes 2 / sqrt(4 * 9) = 2/6.
  EXPECT_FLOAT_EQ(a[1], 2.0f / 6.0f);
  EXPECT_EQ(a[2], 0.0f);
  EXPECT_EQ(a[4], 0.0f);
  // The comparison value -1.0f * 0.0f is -0.0, which compares equal to +0.0, so this check holds
  // when a[5] is zero of either sign.
  EXPECT_EQ(a[5], -1.0f * 0.0f);
  EXPECT_EQ(v[2], 0.0f);
  std::vector<float> w(3), b = v;
  std::vector<int> ipiv(3);
  float det;
  EXPECT_EQ(stdoutof([&] { lsss(3, a, b, det, ipiv, 1, w, 0); }), message(1, 3));
  matuscl(3, 0, 1.0f, s, a, b);
  EXPECT_EQ(b[2], 0.0f);
  for (int j = 1; j <= 3; ++j) EXPECT_EQ(at(a, 3, 3, j), 0.0f);
}

TEST(Scaling, FactorNotAboveZeroActsAsOne) {
  for (float fact : {0.0f, -2.0f}) {
    std::vector<float> a = {4, 0, 9}, v = {8, 27}, s(2);
    matscl(2, 0, fact, a, v, s);
    EXPECT_FLOAT_EQ(s[0], 0.5f);
    EXPECT_FLOAT_EQ(a[0], 1.0f);
    // The scaled right-hand side is 27 * (1/3) = 9, the same value fact = 1 gives.
    EXPECT_FLOAT_EQ(v[1], 9.0f);
    matuscl(2, 0, fact, s, a, v);
    EXPECT_FLOAT_EQ(a[0], 0.25f);
    EXPECT_FLOAT_EQ(v[0], 2.0f);
  }
}

TEST(Scaling, BandFormMatchesPacked) {
  // A tridiagonal matrix of order 4 (band width 1): column j holds (j-1, j) then (j, j).
  const float d[4] = {4, 9, 16, 25}, e[3] = {1, 2, 3};
  std::vector<float> band(8, 0), packed(10, 0), vb = {1, 2, 3, 4}, vp = vb, sb(4), sp(4);
  for (int j = 1; j <= 4; ++j) {
    // Column j takes band[2j-2] for (j-1, j) and band[2j-1] for (j, j), so band[0] stays unused at
    // 0.
    band[j * 1 + j - 1] = d[j - 1];
    if (j > 1) band[(j - 1) + j - 1] = e[j - 2];
    packed[packedpos(4, j, j)] = d[j - 1];
    if (j > 1) packed[packedpos(4, j - 1, j)] = e[j - 2];
  }
  matscl(4, 1, 2.0f, band, vb, sb);
  matscl(4, 0, 2.0f, packed, vp, sp);
  // Band and packed forms of the same matrix must give identical scales and right-hand sides.
  EXPECT_EQ(sb, sp);
  EXPECT_EQ(vb, vp);
  for (int j = 1; j <= 4; ++j) {
    EXPECT_FLOAT_EQ(band[2 * j - 1], packed[packedpos(4, j, j)]);
    if (j > 1) {
      EXPECT_FLOAT_EQ(band[2 * j - 2], packed[packedpos(4, j - 1, j)]);
    }
  }
  matuscl(4, 1, 2.0f, sb, band, vb);
  matuscl(4, 0, 2.0f, sp, packed, vp);
  EXPECT_EQ(vb, vp);
  for (int j = 1; j <= 4; ++j) EXPECT_FLOAT_EQ(band[2 * j - 1], packed[packedpos(4, j, j)]);
}

TEST(Sortr, SmallCases) {
  std::vector<int> idx(3, 0);
  sortr(3, std::vector<float>{3, 1, 2}, idx);
  // idx is a 1-based permutation that puts the values in ascending order: x[2] = 1, x[3] = 2, x[1]
  // = 3.
  EXPECT_EQ(idx, (std::vector<int>{2, 3, 1}));
  sortr(3, std::vector<float>{1, 2, 3}, idx);
  EXPECT_EQ(idx, (std::vector<int>{1, 2, 3}));
  std::vector<int> one = {9};
  sortr(1, std::vector<float>{5}, one);
  // A single element gives idx = {1} whatever idx held before.
  EXPECT_EQ(one, (std::vector<int>{1}));
  std::vector<int> none;
  sortr(0, std::vector<float>{}, none);
  std::vector<int> two(2);
  sortr(2, std::vector<float>{2, 1}, two);
  EXPECT_EQ(two, (std::vector<int>{2, 1}));
}

TEST(Sortr, OrdersLargeAndAdversarialInputs) {
  // Beyond what the ten deferred segments hold for every input, with runs of equal values.
  std::vector<std::vector<float>> inputs;
  std::vector<float> r(20000);
  unsigned seed = 12345;
  for (auto& x : r) {
    seed = seed * 1103515245u + 12345u;
    // Dividing values from 0 to 999 by 7 gives 20000 values with at most 1000 distinct ones, so
    // many are equal.
    x = static_cast<float>((seed >> 8) % 1000) / 7.0f;
  }
  inputs.push_back(r);
  // Already ascending: every split halves its segment, the deepest case for the stack.
  std::vector<float> asc(20000);
  std::iota(asc.begin(), asc.end(), -50.0f);
  inputs.push_back(asc);
  std::vector<float> desc(5000);
  std::iota(desc.rbegin(), desc.rend(), 0.0f);
  inputs.push_back(desc);
  inputs.push_back(std::vector<float>(3000, 1.5f));
  std::vector<float> organ(6001);
  // The values rise to 2999, then fall from 3000 back to 0.
  for (int k = 0; k < 6001; ++k) organ[k] = static_cast<float>(k < 3000 ? k : 6000 - k);
  inputs.push_back(organ);
  for (const auto& x : inputs) {
    int n = static_cast<int>(x.size());
    std::vector<int> idx(n);
    sortr(n, x, idx);
    std::vector<int> sorted = idx;
    std::sort(sorted.begin(), sorted.end());
    for (int k = 0; k < n; ++k) ASSERT_EQ(sorted[k], k + 1);  // a permutation of 1..N
    // Ascending order is checked with <=, since equal values may come in any order.
    for (int k = 1; k < n; ++k) ASSERT_LE(x[idx[k - 1] - 1], x[idx[k] - 1]) << k;
  }
}

TEST(Sortr, ShortArraysAreRefused) {
  std::vector<int> idx(2, -1);
  EXPECT_EQ(stdoutof([&] { sortr(3, std::vector<float>{3, 1, 2}, idx); }),
            " SORTR ERROR ****  ARRAY TOO SMALL FOR N\n");
  // idx is too short for N = 3, so it is left untouched.
  EXPECT_EQ(idx, (std::vector<int>{-1, -1}));
}
