/*
 * Least-squares helpers for symmetric matrices kept as an upper triangle. matscl scales packed or
 * banded storage to unit diagonal and fills S; matuscl takes such an S to multiply the scaling
 * back in. lsss solves a packed system with largest-diagonal pivoting, drops trailing dependent
 * unknowns and can replace the matrix by its inverse; sortr sorts an index by X. Each returns at
 * once for N < 1 and prints ARRAY TOO SMALL, changing nothing, when a span is shorter than N
 * needs.
 */
#include "crystal/lsq.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "runtime/format.hpp"

namespace kvel {

namespace {

constexpr float EP = 1.0E-12f;

// Positions (0-based) of the stored elements of row i, and the diagonal, in either form.
struct Storage {
  int n, mband;
  // With MBAND > 0, each column j takes MBAND + 1 words ending at its diagonal: for MBAND = 2, row
  // 1 sits at 2, 4, 6 and row 2 at 5, 7, 9. MBAND <= 0 uses packedpos.
  int diag(int i) const { return mband > 0 ? i * (mband + 1) - 1 : packedpos(n, i, i); }
  int last(int i) const { return mband > 0 ? std::min(i + mband, n) : n; }
  int pos(int i, int j) const { return mband > 0 ? i + j * mband - 1 : packedpos(n, i, j); }
  long long size() const {
    return mband > 0 ? static_cast<long long>(mband + 1) * n : static_cast<long long>(n) * (n + 1) / 2;
  }
};

bool fits(std::span<const float> x, long long need) { return static_cast<long long>(x.size()) >= need; }

void sizeerr(const char* routine) { fmtwrite(6, "(1X,A,A)", routine, " ERROR ****  ARRAY TOO SMALL FOR N"); }

}  // namespace

void matscl(int n, int mband, float fact, std::span<float> a, std::span<float> v, std::span<float> s) {
  if (n < 1) return;
  Storage st{n, mband};
  if (!fits(a, st.size()) || !fits(v, n) || !fits(s, n)) return sizeerr("MATSCL");
  if (!(fact > 0.0f)) fact = 1.0f;
  for (int i = 1; i <= n; ++i) {
    float& d = a[st.diag(i)];
    // Example: diagonal 4 with FACT 1 gives S = 0.5, and the next loop makes it 4 x 0.25 = 1. A
    // non-positive diagonal gets S = 0, zeroing its row, column and V entry.
    if (d > 0.0f) {
      d = fact * d;
      s[i - 1] = 1.0f / std::sqrt(d);
    } else {
      s[i - 1] = 0.0f;
    }
  }
  for (int i = 1; i <= n; ++i) {
    v[i - 1] = v[i - 1] * s[i - 1];
    for (int j = i; j <= st.last(i); ++j) {
      float& e = a[st.pos(i, j)];
      e = e * s[i - 1] * s[j - 1];
    }
  }
}

void matuscl(int n, int mband, float fact, std::span<const float> s, std::span<float> a, std::span<float> v) {
  if (n < 1) return;
  Storage st{n, mband};
  if (!fits(a, st.size()) || !fits(v, n) || !fits(s, n)) return sizeerr("MATUSCL");
  if (!(fact > 0.0f)) fact = 1.0f;
  for (int i = 1; i <= n; ++i) {
    // If A' = S A S then A^-1 = S A'^-1 S, so multiplying by S again undoes matscl's scaling of an
    // inverse.
    v[i - 1] = v[i - 1] * s[i - 1];
    for (int j = i; j <= st.last(i); ++j) {
      float& e = a[st.pos(i, j)];
      e = e * s[i - 1] * s[j - 1];
    }
  }
  for (int i = 1; i <= n; ++i) a[st.diag(i)] = a[st.diag(i)] * fact;
}

void lsss(int n, std::span<float> a, std::span<float> b, float& det, std::span<int> ipiv, int invert,
          std::span<float> w, int lunit) {
  det = 0.0f;
  if (n < 1) return;
  const long long nn = static_cast<long long>(n) * (n + 1) / 2;
  if (!fits(a, nn) || !fits(b, n) || static_cast<int>(ipiv.size()) < n || (invert != 0 && !fits(w, n)))
    return sizeerr("LSSS");

  auto A = [&](int i, int j) -> float& { return a[static_cast<std::size_t>(packedpos(n, i, j))]; };
  auto B = [&](int i) -> float& { return b[static_cast<std::size_t>(i - 1)]; };
  auto W = [&](int i) -> float& { return w[static_cast<std::size_t>(i - 1)]; };
  auto IPIV = [&](int i) -> int& { return ipiv[static_cast<std::size_t>(i - 1)]; };

  // Exchanges parameters p < q symmetrically in the triangle and in B.
  auto exchange = [&](int p, int q) {
    // Swaps p and q across the upper triangle: entries above p, crossing entries between (A(p, c)
    // with A(c, q)), and entries beyond q; A(p, q) stays.
    for (int r = 1; r < p; ++r) std::swap(A(r, p), A(r, q));
    std::swap(B(p), B(q));
    std::swap(A(p, p), A(q, q));
    for (int c = p + 1; c < q; ++c) std::swap(A(p, c), A(c, q));
    for (int c = q + 1; c <= n; ++c) std::swap(A(p, c), A(q, c));
  };

  // The pivot threshold comes from the matrix as passed in, before anything reads it.
  float sum = 0.0f;
  // Example: n = 2 with stored words summing to 3 gives eps = 1e-12 x 3 / 3 = 1e-12.
  for (long long k = 0; k < nn; ++k) sum = sum + std::fabs(a[k]);
  const float eps = EP * sum / static_cast<float>(nn);
  IPIV(1) = 0;

  int first = 1;  // first unresolved row; n + 1 when all are resolved
  bool alldiagzero = true;
  for (int i = 1; i <= n; ++i)
    if (A(i, i) != 0.0f) {
      alldiagzero = false;
      break;
    }
  if (alldiagzero) {
    first = 1;
  } else {
    first = n + 1;
    for (int p = 1; p <= n - 1; ++p) {
      int q = p;
      for (int r = p + 1; r <= n; ++r)
        if (A(r, r) > A(q, q)) q = r;
      IPIV(p + 1) = q != p ? q : 0;
      // Row p and all later ones count as dependent; the IPIV(p + 1) just recorded names an
      // exchange never made, so it is cleared below.
      if (!(A(q, q) > eps)) {
        first = p;
        break;
      }
      if (q != p) exchange(p, q);
      // Only row r from column r on is updated, by symmetry; after step p, row p holds U.
      for (int r = p + 1; r <= n; ++r) {
        float f = A(p, r) / A(p, p);
        for (int c = r; c <= n; ++c) A(r, c) = A(r, c) - f * A(p, c);
        B(r) = B(r) - f * B(p);
      }
    }
    if (first == n + 1 && !(A(n, n) > eps)) first = n;
  }

  if (first <= n) {
    int u = n - first + 1;
    // LUNIT 8 gets the message once, on unit 8; other positive units get it on 6 and LUNIT.
    if (lunit != 8) fmtwrite(6, "(/,I5,' Columns of the ',I5,' Column matrix are 0.0')", u, n);
    if (lunit > 0) fmtwrite(lunit, "(/,I5,' Columns of the ',I5,' Column matrix are 0.0')", u, n);
    IPIV(1) = u;
    for (int r = first; r <= n; ++r) B(r) = 0.0f;
    for (int r = first + 1; r <= n; ++r) IPIV(r) = 0;
  }

  for (int r = first - 1; r >= 1; --r) {
    float s = 0.0f;
    for (int k = r + 1; k <= n; ++k) s = s + A(r, k) * B(k);
    B(r) = (B(r) - s) / A(r, r);
    // DET sums natural logs of the kept pivots, so it is log det, and stays 0 when none is kept.
    det = det + std::log(A(r, r));
  }

  if (invert != 0) {
    for (int i = 1; i <= n; ++i) {
      W(i) = A(i, i) > eps ? 1.0f / A(i, i) : 0.0f;
      A(i, i) = 1.0f;
      // Rows become -U(i, c) / U(i, i) with unit diagonal; the k loop turns this into the inverse
      // of the unit factor (n = 3: entry (1,3) = -a13 + a12 a23).
      for (int c = i + 1; c <= n; ++c) A(i, c) = -(A(i, c) * W(i));
      W(i) = std::sqrt(W(i));
    }
    for (int k = 3; k <= n; ++k)
      for (int r = 1; r <= k - 2; ++r)
        for (int c = k; c <= n; ++c) A(r, c) = A(r, c) + A(r, k - 1) * A(k - 1, c);
    // Columns scaled by root(1/pivot) give R, and the inverse is R R^T; zero reciprocals leave
    // dropped unknowns zero.
    for (int r = 1; r <= n; ++r)
      for (int c = r; c <= n; ++c) A(r, c) = A(r, c) * W(c);
    for (int i = 1; i <= n; ++i) {
      for (int c = i; c <= n; ++c) {
        float t = 0.0f;
        // Entry (i, c) needs A(i, m) for all m >= c, so row i is built in W and copied when
        // complete.
        for (int m = c; m <= n; ++m) t = t + A(i, m) * A(c, m);
        W(c) = t;
      }
      for (int c = i; c <= n; ++c) A(i, c) = W(c);
    }
  }

  // Exchanges undone last first restore B and the matrix to the caller's order.
  for (int k = n; k >= 2; --k)
    if (IPIV(k) != 0) exchange(k - 1, IPIV(k));
}

void sortr(int n, std::span<const float> x, std::span<int> index) {
  if (n < 1) return;
  if (static_cast<int>(x.size()) < n || static_cast<int>(index.size()) < n) return sizeerr("SORTR");
  auto I = [&](int k) -> int& { return index[static_cast<std::size_t>(k - 1)]; };
  auto XV = [&](int v) { return x[static_cast<std::size_t>(v - 1)]; };  // X(v) of a stored index v
  auto X = [&](int k) { return XV(I(k)); };                             // X(INDEX(k))
  for (int k = 1; k <= n; ++k) I(k) = k;

  // A segment that no longer fits on the stack is sorted at once by insertion.
  auto insertion = [&](int lo, int hi) {
    for (int k = lo + 1; k <= hi; ++k) {
      int v = I(k);
      float t = XV(v);
      int m = k - 1;
      while (m >= lo && X(m) > t) {
        I(m + 1) = I(m);
        --m;
      }
      I(m + 1) = v;
    }
  };

  // Explicit stack of 10: the larger part is pushed and the smaller continued; with the stack full
  // the larger part is insertion-sorted instead.
  constexpr int STACK = 10;
  int lo[STACK], hi[STACK];
  int depth = 0;
  int i = 1, j = n;
  for (;;) {
    if (j - i <= 1) {
      if (j - i == 1 && X(i) - X(j) > 0.0f) std::swap(I(i), I(j));
      if (depth == 0) return;
      --depth;
      i = lo[depth];
      j = hi[depth];
      continue;
    }
    int m = (i + j) / 2;
    int pv = I(m);
    float t = XV(pv);
    // The middle element is the pivot, held in pv. Example: for X = 3, 1, 2 the pivot is 1,
    // nothing lies below it, q falls to 1, and 3, 2 remain for the two-element case.
    I(m) = I(i);
    int q = j;
    for (int k = i + 1; k <= q; ++k) {
      if (X(k) > t) {
        while (q >= k && X(q) >= t) --q;
        if (q < k) {
          q = k - 1;
          break;
        }
        std::swap(I(k), I(q));
        --q;
      }
    }
    I(i) = I(q);
    I(q) = pv;
    int llo = i, lhi = q - 1, rlo = q + 1, rhi = j;
    bool rightlarger = (rhi - rlo) >= (lhi - llo);
    int plo = rightlarger ? rlo : llo, phi = rightlarger ? rhi : lhi;
    if (depth < STACK) {
      lo[depth] = plo;
      hi[depth] = phi;
      ++depth;
    } else {
      insertion(plo, phi);
    }
    i = rightlarger ? llo : rlo;
    j = rightlarger ? lhi : rhi;
  }
}

}  // namespace kvel
