#pragma once
// Least-squares solver for small normal-equation systems: scaling to unit diagonal, symmetric
// elimination with diagonal pivoting (solution, log determinant, optional inverse), unscaling,
// and an index sort of reals.
//
// Packed symmetric matrix: the upper triangle stored row by row in N(N+1)/2 reals; element
// (i, j), i <= j (1-based), at index (i-1)N - (i-1)(i-2)/2 + (j-i); see packedpos().
// Band form (MBAND > 0): MBAND+1 rows by N columns by columns; element (i, j) with
// j-MBAND <= i <= j at index i + j*MBAND - 1; it needs (MBAND+1)*N reals.
// Index arrays (IPIV, INDEX) hold 1-based values.
#include <span>

namespace kvel {

// 0-based index of element (i, j) of a packed symmetric matrix of order n (either order of i, j).
constexpr int packedpos(int n, int i, int j) {
  if (i > j) {
    int t = i;
    i = j;
    j = t;
  }
  return (i - 1) * n - (i - 1) * (i - 2) / 2 + (j - i);
}

// Scales A (packed when MBAND <= 0, else band of width MBAND) and V to unit diagonal: each
// positive diagonal element is multiplied by FACT, S(i) = 1/sqrt(new diagonal) (0 for a
// diagonal element <= 0), V(i) *= S(i), element (i, j) *= S(i) S(j). A FACT not above 0 is
// taken as 1.
void matscl(int n, int mband, float fact, std::span<float> a, std::span<float> v, std::span<float> s);

// Solves the packed system A x = B: B receives x (0 for unresolved parameters); DET = sum of
// the natural logarithms of the resolved pivots; IPIV(1) = number of unresolved parameters,
// IPIV(k) (k >= 2) = the row interchanged with row k-1, or 0. INVERT != 0: A becomes the
// inverse (unresolved rows and columns 0), W (N reals) is work. Unresolved parameters print
// "(/,I5,' Columns of the ',I5,' Column matrix are 0.0')" on unit 6 unless LUNIT is 8, and on
// LUNIT as well when LUNIT > 0.
void lsss(int n, std::span<float> a, std::span<float> b, float& det, std::span<int> ipiv, int invert,
          std::span<float> w, int lunit);

// Undoes matscl on the solution V and the inverse A: V(i) *= S(i), element (i, j) *= S(i) S(j),
// then each diagonal element *= FACT (FACT not above 0 taken as 1).
void matuscl(int n, int mband, float fact, std::span<const float> s, std::span<float> a, std::span<float> v);

// INDEX(1..N) so that X(INDEX(k)) ascends (not stable); X unchanged.
void sortr(int n, std::span<const float> x, std::span<int> index);

}  // namespace kvel
