/*
 * Single-precision cell and matrix arithmetic. Each 3 x 3 routine reads through el and m3 (column
 * order) and builds its result in a local Mat3 before copying it out, which lets an output be the
 * same object as an input. celvol and amatrx build a metric or orthogonalisation matrix and invert
 * it through inv or invrt, which rest on caldet. matinv inverts a caller's column-major array in
 * place by pivoted LU, with dotpro for its inner sums.
 */
#include "crystal/cell.hpp"

#include <cmath>
#include <cstddef>
#include <utility>

#include "runtime/degrees.hpp"
#include "runtime/format.hpp"

namespace kvel {

namespace {

float el(const Mat3& a, int i, int j) { return a[m3(i, j)]; }

}  // namespace

float caldet(const Mat3& a) {
  float d = el(a, 1, 1) * (el(a, 2, 2) * el(a, 3, 3) - el(a, 3, 2) * el(a, 2, 3));
  d = d + el(a, 1, 2) * (el(a, 2, 3) * el(a, 3, 1) - el(a, 3, 3) * el(a, 2, 1));
  d = d + el(a, 1, 3) * (el(a, 2, 1) * el(a, 3, 2) - el(a, 3, 1) * el(a, 2, 2));
  return d;
}

void invrt(const Mat3& a, Mat3& b) {
  float det = caldet(a);
  if (det == 0.0f) fmtwrite(6, "(A)", " Matrix is SINGULAR.  Determinant set to 1.0E-30");
  // The floor keeps the determinant's sign (signbit gives -0.0 the negative floor), so a
  // near-singular matrix yields huge but finite entries instead of a division by zero; only an
  // exact zero prints.
  if (std::fabs(det) < 1.0E-30f) det = std::signbit(det) ? -1.0E-30f : 1.0E-30f;
  Mat3 w;
  for (int i = 1; i <= 3; ++i) {
    // The cyclic neighbours (for i = 2: 3 and 1) make each 2 x 2 minor carry its cofactor sign
    // already, and storing at (j, i) transposes, giving the adjugate over det.
    int i1 = i % 3 + 1, i2 = (i + 1) % 3 + 1;
    for (int j = 1; j <= 3; ++j) {
      int j1 = j % 3 + 1, j2 = (j + 1) % 3 + 1;
      w[m3(j, i)] = (el(a, i1, j1) * el(a, i2, j2) - el(a, i1, j2) * el(a, i2, j1)) / det;
    }
  }
  b = w;
}

void inv(Mat3& a) {
  Mat3 w;
  invrt(a, w);
  a = w;
}

void prodmm(const Mat3& a, const Mat3& b, Mat3& p) {
  Mat3 w;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s = s + el(a, i, k) * el(b, k, j);
      w[m3(i, j)] = s;
    }
  p = w;
}

void prodmmt(const Mat3& a, const Mat3& b, Mat3& p) {
  Mat3 w;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      float s = 0.0f;
      for (int k = 1; k <= 3; ++k) s = s + el(a, i, k) * el(b, j, k);
      w[m3(i, j)] = s;
    }
  p = w;
}

float dotpro(int n, std::span<const float> x, int incx, std::span<const float> y, int incy) {
  float s = 0.0f;
  // j is long long so j * incx cannot overflow; a negative stride gives negative indices, which
  // are skipped like any other out of range.
  for (long long j = 0; j < n; ++j) {
    long long ix = j * incx, iy = j * incy;
    if (ix < 0 || iy < 0 || ix >= static_cast<long long>(x.size()) || iy >= static_cast<long long>(y.size()))
      continue;
    s = s + x[ix] * y[iy];
  }
  return s;
}

void m33tot6(const Mat3& t, std::span<float, 6> v, int half) {
  float o12 = el(t, 1, 2) + el(t, 2, 1);
  float o13 = el(t, 1, 3) + el(t, 3, 1);
  float o23 = el(t, 2, 3) + el(t, 3, 2);
  if (half == 1) {
    o12 = o12 / 2.0f;
    o13 = o13 / 2.0f;
    o23 = o23 / 2.0f;
  }
  v[0] = el(t, 1, 1);
  v[1] = el(t, 2, 2);
  v[2] = el(t, 3, 3);
  v[3] = o12;
  v[4] = o13;
  v[5] = o23;
}

void celvol(std::span<const float, 3> abc, std::span<const float, 3> angles, std::span<float, 6> rmten,
            float& vol) {
  Mat3 g;
  // Example: a cube of edge 2 gives G = 4 I, det 64, VOL 8, and RMTEN = 0.25, 0.25, 0.25, 0, 0, 0
  // (HALF 0 keeps the off-diagonal terms doubled).
  g[m3(1, 1)] = abc[0] * abc[0];
  g[m3(2, 2)] = abc[1] * abc[1];
  g[m3(3, 3)] = abc[2] * abc[2];
  g[m3(1, 2)] = g[m3(2, 1)] = abc[0] * abc[1] * cosd(angles[2]);
  g[m3(1, 3)] = g[m3(3, 1)] = abc[0] * abc[2] * cosd(angles[1]);
  g[m3(2, 3)] = g[m3(3, 2)] = abc[1] * abc[2] * cosd(angles[0]);
  float d = caldet(g);
  // A metric determinant that is not positive belongs to no real cell: a zero volume tells
  // the caller to ask for the cell again.
  if (!(d > 0.0f)) {
    vol = 0.0f;
    return;
  }
  vol = std::sqrt(d);
  inv(g);
  m33tot6(g, rmten, 0);
}

void amatrx(std::span<const float, 3> abc, std::span<const float, 3> angles, Mat3& omat, Mat3& oinv) {
  float c[3], s[3];
  for (int i = 0; i < 3; ++i) {
    c[i] = angles[i] <= 1.0f ? angles[i] : cosd(angles[i]);
    s[i] = std::sqrt(std::fmax(0.0f, 1.0f - c[i] * c[i]));
  }
  // A flat angle (sine 0) leaves the reciprocal cosine undefined; 0 keeps the matrix finite.
  float den = s[1] * s[2];
  // cas is the reciprocal-cell cosine (c2 c3 - c1) / (s2 s3); with all right angles it is 0, sas
  // is 1 and M is diag(a, b, c).
  float cas = den != 0.0f ? (c[1] * c[2] - c[0]) / den : 0.0f;
  float sas = std::sqrt(std::fmax(0.0f, 1.0f - cas * cas));
  Mat3 m{};
  m[m3(1, 1)] = abc[0];
  m[m3(1, 2)] = 0.0f;
  m[m3(1, 3)] = 0.0f;
  m[m3(2, 1)] = abc[1] * c[2];
  m[m3(2, 2)] = abc[1] * (sas * s[2]);
  m[m3(2, 3)] = abc[1] * (-cas * s[2]);
  m[m3(3, 1)] = abc[2] * c[1];
  m[m3(3, 2)] = 0.0f;
  m[m3(3, 3)] = abc[2] * s[1];
  Mat3 mi;
  invrt(m, mi);
  omat = m;
  oinv = mi;
}

void matinv(std::span<float> a, int ia, int n, std::span<float> piv, float& det, std::span<float> w) {
  auto dimerr = [&]() {
    fmtwrite(6, "(1X,A)", "MATINV ERROR ****  N.LE.0 OR N.GT.IA");
    det = 0.0f;
  };
  if (n < 1 || n > ia) return dimerr();
  if (static_cast<long long>(a.size()) < static_cast<long long>(ia) * (n - 1) + n ||
      static_cast<int>(piv.size()) < n || static_cast<int>(w.size()) < n)
    return dimerr();
  auto A = [&](int i, int j) -> float& { return a[static_cast<std::size_t>((i - 1) + ia * (j - 1))]; };
  auto P = [&](int i) -> float& { return piv[static_cast<std::size_t>(i - 1)]; };
  auto W = [&](int i) -> float& { return w[static_cast<std::size_t>(i - 1)]; };
  auto singular = [&]() {
    fmtwrite(6, "(1X,A)", "MATINV ERROR ****  SYSTEM SINGULAR");
    det = 0.0f;
  };
  // Element (i, j) and the rest of row i or column j as spans for dotpro.
  auto row = [&](int i) { return a.subspan(i - 1); };
  auto col = [&](int j) { return a.subspan(ia * (j - 1)); };

  if (n == 1) {
    det = A(1, 1);
    if (det == 0.0f) return singular();
    A(1, 1) = 1.0f / A(1, 1);
    return;
  }

  // LU decomposition with partial pivoting, Crout order: L unit lower (below the diagonal),
  // U upper with the pivots on the diagonal.
  for (int r = 1; r <= n; ++r) {
    int m = r;
    float big = 0.0f;
    for (int t = r; t <= n; ++t) {
      // row(t) with stride IA walks A(t, 1), A(t, 2), ... and col(r) with stride 1 walks A(1, r),
      // A(2, r), ..., so this subtracts the sum of L(t, k) U(k, r) over k < r.
      float s = A(t, r) - dotpro(r - 1, row(t), ia, col(r), 1);
      P(t) = s;
      if (std::fabs(s) > big) {
        big = std::fabs(s);
        m = t;
      }
    }
    if (big == 0.0f) return singular();
    // Whole rows swap, finished L columns included, and P follows so the pivot's value sits at
    // P(r).
    if (m != r) {
      std::swap(P(r), P(m));
      for (int j = 1; j <= n; ++j) std::swap(A(r, j), A(m, j));
    }
    float pivot = P(r);
    A(r, r) = pivot;
    P(r) = static_cast<float>(m);
    if (r == n) break;
    for (int t = r + 1; t <= n; ++t) {
      // At r = 1 the first row of U is the matrix's own row, so only later rows subtract.
      A(t, r) = P(t) / pivot;
      if (r > 1) A(r, t) = A(r, t) - dotpro(r - 1, row(r), ia, col(t), 1);
    }
  }

  // Determinant from the pivots; L inverted in place column by column.
  det = A(1, 1);
  for (int r = 2; r <= n; ++r) {
    det = det * A(r, r);
    int j = r - 1;
    for (int i = r; i <= n; ++i) {
      float s = 0.0f;
      for (int m = r; m <= i - 1; ++m) s = s + A(m, j) * A(i, m);
      // Forward substitution for column j of L^-1: A(m, j) above i is already replaced, while A(i,
      // m) with m > j is still L, since those columns are inverted at later r.
      A(i, j) = -A(i, j) - s;
    }
  }

  // Inverse U^-1 L^-1 in place, from the bottom row up.
  {
    float s = 1.0f / A(n, n);
    for (int c = 1; c < n; ++c) A(n, c) = A(n, c) * s;
    A(n, n) = s;
  }
  for (int q = n - 1; q >= 1; --q) {
    float s = 1.0f / A(q, q);
    auto sum = [&](int c) {
      float t = 0.0f;
      for (int k = q + 1; k <= n; ++k) t = t + A(q, k) * A(k, c);
      return t;
    };
    for (int c = 1; c < q; ++c) A(q, c) = (A(q, c) - sum(c)) * s;
    A(q, q) = (1.0f - sum(q)) * s;
    // Entries right of the diagonal go through W because sum still reads A(q, k), k > q, the U row
    // that writing in place would destroy.
    for (int c = q + 1; c <= n; ++c) W(c) = -(sum(c)) * s;
    for (int c = q + 1; c <= n; ++c) A(q, c) = W(c);
  }

  // Row interchanges undone as column interchanges, in reverse order.
  for (int j = n - 1; j >= 1; --j) {
    // PA = LU gives A^-1 = U^-1 L^-1 P, so each recorded row swap becomes a column swap, last
    // first, and flips the determinant's sign.
    int k = static_cast<int>(P(j));
    if (k != j) {
      for (int i = 1; i <= n; ++i) std::swap(A(i, j), A(i, k));
      det = -det;
    }
  }
}

}  // namespace kvel
