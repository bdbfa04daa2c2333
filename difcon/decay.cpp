#include "difcon/decay.hpp"

#include <cmath>
#include <string>
#include <vector>

#include "crystal/cell.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "store/answers.hpp"
#include "store/listing.hpp"
#include "store/utils.hpp"

namespace kvel {

LCMABlock LCMA;

namespace {

// What the fit keeps from one call to the next for the whole run.
struct LspolyState {
  float CRIT = 0.0f;
  std::string MC = "Y";
  std::array<float, LCMA_MAXTERM> SIGP{};
};
LspolyState S;

void lines(int unit, int n) {
  int newpage = 0;
  lncount(unit, n, newpage);
}

// A time scale of 0 (a file without exposure times) is taken as 1, so that no power divides by it.
float scale(float tscale) { return tscale != 0.0f ? tscale : 1.0f; }

}  // namespace

void lspolyinit() { S = LspolyState{}; }

void eval(std::span<const float> COEF, float X, float& VALUE, int M, float TSCALE) {
  float x = X / scale(TSCALE);
  float v = COEF[0];
  float p = 1.0f;
  for (int i = 2; i <= M; ++i) {
    p *= x;
    v += COEF[static_cast<std::size_t>(i - 1)] * p;
  }
  VALUE = v;
}

void lspoly(int LUNIT, int TUNIT, int NPTS, std::span<const float> TIMES, std::span<const float> OBS,
            std::span<float, 21> COEF, int& M, float TSCALE, int ASK) {
  if (NPTS < 1 || NPTS > LCMA_MAXPTS) {
    fmtwrite(TUNIT, "(A,I0,A,I0)", " *** ERROR - A decay polynomial is fitted to 1 to ", LCMA_MAXPTS,
             " points, not ", NPTS);
    stop("DIFCON aborted");
  }
  const float tscale = scale(TSCALE);
  if (ASK != 0) {
    if (S.CRIT == 0.0f) S.CRIT = 0.01f;
    M = 2;
    fmtwrite(TUNIT, "(A)", " Fitting of standards to a polynomial");
    fmtwrite(TUNIT, "(' Default number of terms (M) is: ',I2,' The convergence criterion (C) is: ',F6.4)", M,
             S.CRIT);
    redtrmi("Enter the initial number of terms (2-20), M", 0, M);
    redtrmr("Enter the convergence criterion, C", 1, S.CRIT);
    redtrmc("Do you want to search for \"best\" number of terms (<Y>/N)?", 0, S.MC);
    upcase(S.MC);
    if (M < 1) M = 2;
    if (M > NPTS / 2) M = NPTS / 2;
    if (M > LCMA_MAXTERM) M = LCMA_MAXTERM;
    if (S.CRIT == 0.0f) S.CRIT = 0.01f;
  }
  // A call that does not ask fits the count it is handed; only a count the points cannot
  // carry (no residual degree of freedom left for the error estimate) is brought down to
  // one less than the number of points.
  if (M < 1) M = 2;
  if (M > LCMA_MAXTERM) M = LCMA_MAXTERM;
  if (M > NPTS - 1) M = NPTS - 1;
  if (M < 1) M = 1;
  const bool search = S.MC != "N";

  fmtwrite(TUNIT, "(' Number of terms  = ',I2,' Convergence crit. = ',F10.5)", M, S.CRIT);
  float sms = 1.0e30f;
  bool accepted = false;  // whether a pass of this call has been accepted

  std::array<float, LCMA_MAXTERM * LCMA_MAXTERM> b{};
  std::array<float, LCMA_MAXTERM> y{}, sig{}, row{}, temp{};
  auto B = [&](int i, int j) -> float& { return b[static_cast<std::size_t>((i - 1) + LCMA_MAXTERM * (j - 1))]; };

  for (;;) {
    // Design matrix, normal equations and their solution.
    for (int k = 1; k <= NPTS; ++k) {
      float x = TIMES[static_cast<std::size_t>(k - 1)] / tscale;
      float p = 1.0f;
      for (int j = 1; j <= M; ++j) {
        LCMA.AMAT[j - 1][k - 1] = p;
        p *= x;
      }
    }
    for (int i = 1; i <= M; ++i) {
      for (int j = 1; j <= M; ++j) {
        float s = 0.0f;
        for (int k = 1; k <= NPTS; ++k) s += LCMA.AMAT[i - 1][k - 1] * LCMA.AMAT[j - 1][k - 1];
        B(i, j) = s;
      }
    }
    float det = 0.0f;
    matinv(b, LCMA_MAXTERM, M, row, det, temp);
    for (int i = 1; i <= M; ++i) {
      float s = 0.0f;
      for (int k = 1; k <= NPTS; ++k) s += LCMA.AMAT[i - 1][k - 1] * OBS[static_cast<std::size_t>(k - 1)];
      y[static_cast<std::size_t>(i - 1)] = s;
    }
    for (int i = 1; i <= M; ++i) {
      float s = 0.0f;
      for (int k = 1; k <= M; ++k) s += B(i, k) * y[static_cast<std::size_t>(k - 1)];
      COEF[static_cast<std::size_t>(i - 1)] = s;
    }

    lines(LUNIT, (M + 6) / 7 + 2);
    fmtwrite(LUNIT, "(/,' Coefficients of normalization polynomial',/,(7G16.6))", COEF.first(static_cast<std::size_t>(M)));
    lines(LUNIT, (NPTS + 3) / 4 + 3);
    std::vector<FOut> quad;
    float smsq = 0.0f;
    for (int k = 1; k <= NPTS; ++k) {
      float poly = 0.0f;
      eval(COEF, TIMES[static_cast<std::size_t>(k - 1)], poly, M, tscale);
      LCMA.POLY[k - 1] = poly;
      LCMA.DEL[k - 1] = OBS[static_cast<std::size_t>(k - 1)] - poly;
      smsq += LCMA.DEL[k - 1] * LCMA.DEL[k - 1];
      fdetail::add(quad, k);
      fdetail::add(quad, OBS[static_cast<std::size_t>(k - 1)]);
      fdetail::add(quad, poly);
      fdetail::add(quad, LCMA.DEL[k - 1]);
    }
    fmtwrite(LUNIT, "(/,' Polynomial, evaluated at standard reflections',/,4('  ir   nm-refl     poly   del(j)'))");
    fmtwriterecords(LUNIT, fmtrecords("(4(I4,' ',3F9.0))", quad));
    const char* const SUMSQ = "(' Sum of the squares of the residuals =',G15.6,' M =',I3)";
    if (TUNIT != LUNIT) fmtwrite(TUNIT, SUMSQ, smsq, M);
    lines(LUNIT, 1);
    fmtwrite(LUNIT, SUMSQ, smsq, M);

    // Error estimates; a singular system or a diagonal element that is not positive ends the
    // search with the previous pass.
    bool failed = det == 0.0f;
    float v = NPTS > M ? std::sqrt(smsq / static_cast<float>(NPTS - M)) : 0.0f;
    for (int i = 1; i <= M && !failed; ++i) {
      if (B(i, i) <= 0.0f)
        failed = true;
      else
        sig[static_cast<std::size_t>(i - 1)] = std::sqrt(B(i, i)) * v;
    }
    if (failed) {
      M = M - 1;
      // Without an earlier pass to fall back on, the fit is tried again with one term less.
      if (!accepted && M >= 1) continue;
      break;
    }
    lines(LUNIT, (M + 4) / 5 + 1);
    fmtwrite(LUNIT, "(' Errors for polynomial coefficients',/,(5G16.6))", std::span<const float>(sig.data(), static_cast<std::size_t>(M)));

    // The ratio test SMS/SMSQ <= 1 + CRIT, written so that an exact fit (SMSQ = 0) ends the search.
    if (search && sms <= (1.0f + S.CRIT) * smsq) {
      M = M - 1;
      break;
    }
    for (int i = 1; i <= M; ++i) {
      S.SIGP[static_cast<std::size_t>(i - 1)] = sig[static_cast<std::size_t>(i - 1)];
      LCMA.CP[static_cast<std::size_t>(i - 1)] = COEF[static_cast<std::size_t>(i - 1)];
    }
    LCMA.CP[20] = COEF[0];
    accepted = true;
    if (!search) break;
    sms = smsq;
    if (M == LCMA_MAXTERM || M >= NPTS - 1) break;
    M = M + 1;
  }

  // Without an accepted pass (not even one term could be fitted) the standard is described
  // by its mean: a constant polynomial.
  if (!accepted || M < 1) {
    float mean = 0.0f;
    for (int k = 1; k <= NPTS; ++k) mean += OBS[static_cast<std::size_t>(k - 1)];
    mean /= static_cast<float>(NPTS);
    fmtwrite(TUNIT, "(A)", " *** WARNING *** No polynomial could be fitted; the mean intensity is used");
    M = 1;
    LCMA.CP.fill(0.0f);
    LCMA.CP[0] = mean;
    LCMA.CP[20] = mean;
    S.SIGP.fill(0.0f);
  }
  // A constant term of 0 cannot normalise the polynomial: the standard is then taken as flat.
  float cp1 = LCMA.CP[0];
  if (cp1 == 0.0f) {
    fmtwrite(TUNIT, "(A)", " *** WARNING *** The fitted intensity at time 0 is 0; no drift is assumed");
    M = 1;
    cp1 = 1.0f;
    LCMA.CP[0] = 1.0f;
  }
  for (int i = 1; i <= M; ++i) {
    sig[static_cast<std::size_t>(i - 1)] = S.SIGP[static_cast<std::size_t>(i - 1)] / cp1;
    COEF[static_cast<std::size_t>(i - 1)] = LCMA.CP[static_cast<std::size_t>(i - 1)] / cp1;
  }
  COEF[20] = LCMA.CP[20];
  fmtwrite(TUNIT, "(/,' Coefficients of normalization polynomial',/,(7G16.6))", COEF.first(static_cast<std::size_t>(M)));
  fmtwrite(TUNIT, "(' Errors for polynomial coefficients',/,(5G16.6))", std::span<const float>(sig.data(), static_cast<std::size_t>(M)));
  for (int i = M + 1; i <= 20; ++i) COEF[static_cast<std::size_t>(i - 1)] = 0.0f;
  float p0 = 0.0f, ps = 0.0f;
  eval(COEF, 0.0f, p0, M, tscale);
  eval(COEF, tscale, ps, M, tscale);
  const char* const ENDS = "(' Polynomial evaluated at 0. and',F8.0,2F10.5)";
  if (TUNIT != LUNIT) fmtwrite(TUNIT, ENDS, TSCALE, p0, ps);
  lines(LUNIT, 2);
  fmtwrite(LUNIT, ENDS, TSCALE, p0, ps);
  fmtwrite(LUNIT, "(' Data rescaled with polynomial containing',I3,' terms')", M);
  S.MC = "N";
}

}  // namespace kvel
