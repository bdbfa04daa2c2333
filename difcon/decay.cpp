#include "difcon/decay.hpp"

#include <cmath>
#include <string>
#include <vector>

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

// The least-squares solution of the NPTS x N design matrix A (A[j][k] = u_k^j) against OBS,
// in double precision by Householder reflections of A itself: the normal matrix A'A of the
// powers of t/S is so ill-conditioned (about 1e20 for 15 terms) that forming it loses every
// digit, in single precision from about six terms on and in double from about twelve; A has
// the square root of that condition. COEF = the coefficients and BINV = the diagonal of the
// inverted normal matrix (A'A)^-1 = R^-1 R^-T, which the error estimates take. False for a
// singular system (reported as the solver reports it): a column that is, to rounding, a
// combination of the earlier ones.
bool solve(std::vector<std::vector<double>> a, std::vector<double> obs, int n, std::span<double> coef,
           std::span<double> binv) {
  const std::size_t rows = obs.size();
  const auto N = static_cast<std::size_t>(n);
  for (std::size_t j = 0; j < N; ++j) {
    double colnorm = 0.0;
    for (std::size_t k = 0; k < rows; ++k) colnorm += a[j][k] * a[j][k];
    colnorm = std::sqrt(colnorm);
    double norm = 0.0;
    for (std::size_t k = j; k < rows; ++k) norm += a[j][k] * a[j][k];
    norm = std::sqrt(norm);
    if (j >= rows || !(norm > 1.0e-12 * colnorm)) {
      fmtwrite(6, "(1X,A)", "MATINV ERROR ****  SYSTEM SINGULAR");
      return false;
    }
    const double alpha = a[j][j] > 0.0 ? -norm : norm;
    std::vector<double> v(rows, 0.0);
    for (std::size_t k = j; k < rows; ++k) v[k] = a[j][k];
    v[j] -= alpha;
    double vv = 0.0;
    for (std::size_t k = j; k < rows; ++k) vv += v[k] * v[k];
    auto reflect = [&](std::vector<double>& x) {
      double d = 0.0;
      for (std::size_t k = j; k < rows; ++k) d += v[k] * x[k];
      d = 2.0 * d / vv;
      for (std::size_t k = j; k < rows; ++k) x[k] -= d * v[k];
    };
    for (std::size_t c = j; c < N; ++c) reflect(a[c]);
    reflect(obs);
  }
  // R is a[c][r] for r <= c. Back substitution for the coefficients, and R^-1 column by column
  // for the diagonal of R^-1 R^-T (the squared norms of the rows of R^-1).
  for (std::size_t j = N; j-- > 0;) {
    double s = obs[j];
    for (std::size_t i = j + 1; i < N; ++i) s -= a[i][j] * coef[i];
    coef[j] = s / a[j][j];
  }
  std::vector<std::vector<double>> rinv(N, std::vector<double>(N, 0.0));  // rinv[c][r]
  for (std::size_t c = 0; c < N; ++c) {
    rinv[c][c] = 1.0 / a[c][c];
    for (std::size_t r = c; r-- > 0;) {
      double s = 0.0;
      for (std::size_t i = r + 1; i <= c; ++i) s += a[i][r] * rinv[c][i];
      rinv[c][r] = -s / a[r][r];
    }
  }
  for (std::size_t r = 0; r < N; ++r) {
    double s = 0.0;
    for (std::size_t c = r; c < N; ++c) s += rinv[c][r] * rinv[c][r];
    binv[r] = s;
  }
  return true;
}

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
  const int asked = M;
  if (M > LCMA_MAXTERM) M = LCMA_MAXTERM;
  if (M > NPTS - 1) M = NPTS - 1;
  if (M < 1) M = 1;
  const bool search = S.MC != "N";

  fmtwrite(TUNIT, "(' Number of terms  = ',I2,' Convergence crit. = ',F10.5)", M, S.CRIT);
  float sms = 1.0e30f;
  bool accepted = false;  // whether a pass of this call has been accepted

  // The least-squares problem is solved in double precision; the coefficients are stored
  // as REALs.
  std::array<double, LCMA_MAXTERM> solution{}, binv{};
  std::array<float, LCMA_MAXTERM> sig{};
  std::vector<double> u(static_cast<std::size_t>(NPTS)), obs(OBS.begin(), OBS.begin() + NPTS);
  for (int k = 1; k <= NPTS; ++k)
    u[static_cast<std::size_t>(k - 1)] =
        static_cast<double>(TIMES[static_cast<std::size_t>(k - 1)]) / static_cast<double>(tscale);

  for (;;) {
    // Design matrix and the solution.
    std::vector<std::vector<double>> design(static_cast<std::size_t>(M), std::vector<double>(u.size()));
    for (int k = 1; k <= NPTS; ++k) {
      float x = TIMES[static_cast<std::size_t>(k - 1)] / tscale;
      float p = 1.0f;
      double pd = 1.0;
      for (int j = 1; j <= M; ++j) {
        LCMA.AMAT[j - 1][k - 1] = p;
        design[static_cast<std::size_t>(j - 1)][static_cast<std::size_t>(k - 1)] = pd;
        p *= x;
        pd *= u[static_cast<std::size_t>(k - 1)];
      }
    }
    const bool solved = solve(design, obs, M, solution, binv);
    for (int i = 1; i <= M; ++i)
      COEF[static_cast<std::size_t>(i - 1)] = solved ? static_cast<float>(solution[static_cast<std::size_t>(i - 1)]) : 0.0f;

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
    bool failed = !solved;
    double v = NPTS > M ? std::sqrt(static_cast<double>(smsq) / static_cast<double>(NPTS - M)) : 0.0;
    for (int i = 1; i <= M && !failed; ++i) {
      const double bii = binv[static_cast<std::size_t>(i - 1)];
      if (bii <= 0.0)
        failed = true;
      else
        sig[static_cast<std::size_t>(i - 1)] = static_cast<float>(std::sqrt(bii) * v);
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
  } else if (accepted && M < asked) {
    fmtwrite(TUNIT, "(A,I3,A,I3,A)", " *** WARNING *** The polynomial keeps", M, " of the", asked,
             " terms asked: these measurements determine no more");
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
