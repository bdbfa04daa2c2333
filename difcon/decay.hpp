#pragma once
// The decay polynomial of a standard reflection: a least-squares polynomial in exposure time,
// normalised to 1 at time 0, with an optional search for the best number of terms.
#include <span>

namespace kvel {

inline constexpr int LCMA_MAXPTS = 600;   // points of one fit
inline constexpr int LCMA_MAXTERM = 20;   // terms of a polynomial

// Fits OBS(1..NPTS) at TIMES(1..NPTS) by P(t) = COEF(1) + sum COEF(i) (t/TSCALE)^(i-1).
// ASK nonzero asks for the initial number of terms, the convergence criterion and whether
// to search for the best number of terms. M in: the number of terms; out: the number in the
// chosen polynomial. COEF(1) = 1, COEF(2..M) normalised, COEF(M+1..20) = 0, COEF(21) = the
// fitted constant term. Each pass is reported on the listing LUNIT, the result on TUNIT.
void lspoly(int lunit, int tunit, int npts, std::span<const float> times, std::span<const float> obs,
            std::span<float, 21> coef, int& m, float tscale, int ask);

// VALUE = COEF(1) + sum for i = 2..M of COEF(i) (X/TSCALE)^(i-1).
void eval(std::span<const float> coef, float x, float& value, int m, float tscale);

// The fit's state of program start (criterion 0, search on); for tests.
void lspolyinit();

}  // namespace kvel
