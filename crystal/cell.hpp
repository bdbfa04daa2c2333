#pragma once
// Cell and matrix arithmetic in single precision: cell volume and reciprocal metric,
// orthogonalisation matrix, 3 x 3 inversion, products and determinant, strided dot product,
// six-term packing of a symmetric tensor, and in-place inversion of an n x n matrix.
//
// A 3 x 3 matrix is a Mat3 stored by columns: element (i, j) (row i, column j, 1-based) lies
// at index (j-1)*3 + (i-1); use m3(i, j). Every output may be the same object as an input.
#include <array>
#include <span>

namespace kvel {

using Mat3 = std::array<float, 9>;
constexpr int m3(int i, int j) { return (j - 1) * 3 + (i - 1); }

// VOL = square root of det G of the cell ABC (Angstrom), ANGLES (degrees); RMTEN = A, B, C,
// D, E, F of G inverse with doubled off-diagonal terms (1/d^2 = Ah^2 + Bk^2 + Cl^2 + Dhk + Ehl
// + Fkl). A cell whose det G is not positive gives VOL = 0 and leaves RMTEN as it was.
void celvol(std::span<const float, 3> abc, std::span<const float, 3> angles, std::span<float, 6> rmten,
            float& vol);

// OMAT = orthogonalisation matrix of the cell (rows a, b, c; a along x, c in the x-z plane),
// OINV = its inverse. An ANGLES value of at most 1.0 is taken as the cosine itself.
void amatrx(std::span<const float, 3> abc, std::span<const float, 3> angles, Mat3& omat, Mat3& oinv);

// A replaced by its inverse.
void inv(Mat3& a);
// B = inverse of A by cofactors; a zero determinant prints
// " Matrix is SINGULAR.  Determinant set to 1.0E-30" and is replaced by 1.0E-30.
void invrt(const Mat3& a, Mat3& b);
// P = A B.
void prodmm(const Mat3& a, const Mat3& b, Mat3& p);
// P = A times the transpose of B.
void prodmmt(const Mat3& a, const Mat3& b, Mat3& p);
// Determinant by expansion along the first row.
float caldet(const Mat3& a);

// Sum for j = 1..N of X(1 + (j-1) INCX) Y(1 + (j-1) INCY); X and Y start at the first element
// of the walk (element 1). 0.0 when N <= 0. A term whose index falls outside X or Y is not
// summed.
float dotpro(int n, std::span<const float> x, int incx, std::span<const float> y, int incy);

// V = T11, T22, T33, T12+T21, T13+T31, T23+T32; the last three halved when HALF is 1.
void m33tot6(const Mat3& t, std::span<float, 6> v, int half);

// The leading N x N block of A (leading dimension IA: element (i, j) at index (i-1) + IA(j-1))
// replaced by its inverse; DET = determinant of the matrix passed in. PIV and W are work arrays
// of at least N elements (PIV ends holding the row interchanges, as reals, 1-based).
// N < 1, N > IA or arrays too small for them: " MATINV ERROR ****  N.LE.0 OR N.GT.IA",
// DET = 0, A unchanged. Singular: " MATINV ERROR ****  SYSTEM SINGULAR", DET = 0, A holds the
// partly decomposed matrix.
void matinv(std::span<float> a, int ia, int n, std::span<float> piv, float& det, std::span<float> w);

}  // namespace kvel
