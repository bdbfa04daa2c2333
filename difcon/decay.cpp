#include "difcon/decay.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "difcon/lcma.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "store/answers.hpp"
#include "store/listing.hpp"

namespace kvel {

LCMABlock LCMA;

namespace {

// What the fit keeps from one call to the next for the whole run.
struct LspolyState {
  float CRIT = 0.0f;
  std::string MC = "Y";
  std::array<float, LCMA_MAXTERM> SIGP{};
};
LspolyState fitstate;

// Element I (1-based) of a span.
constexpr std::size_t at(int i) { return static_cast<std::size_t>(i - 1); }

// A time scale of 0 (a file without exposure times) is taken as 1, so that no power divides by it.
float scale(float tscale) { return tscale != 0.0f ? tscale : 1.0f; }

// The message of a pass whose system is singular, or that REALs cannot hold.
void saysingular() { fmtwrite(6, "(1X,A)", "MATINV ERROR ****  SYSTEM SINGULAR"); }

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
  const auto nc = static_cast<std::size_t>(n);
  for (std::size_t j = 0; j < nc; ++j) {
    double colnorm = 0.0;
    for (std::size_t k = 0; k < rows; ++k) colnorm += a[j][k] * a[j][k];
    colnorm = std::sqrt(colnorm);
    double norm = 0.0;
    for (std::size_t k = j; k < rows; ++k) norm += a[j][k] * a[j][k];
    norm = std::sqrt(norm);
    if (j >= rows || !(norm > 1.0e-12 * colnorm)) {
      saysingular();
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
    for (std::size_t c = j; c < nc; ++c) reflect(a[c]);
    reflect(obs);
  }
  // R is a[c][r] for r <= c. Back substitution for the coefficients, and R^-1 column by column
  // for the diagonal of R^-1 R^-T (the squared norms of the rows of R^-1).
  for (std::size_t j = nc; j-- > 0;) {
    double s = obs[j];
    for (std::size_t i = j + 1; i < nc; ++i) s -= a[i][j] * coef[i];
    coef[j] = s / a[j][j];
  }
  std::vector<std::vector<double>> rinv(nc, std::vector<double>(nc, 0.0));  // rinv[c][r]
  for (std::size_t c = 0; c < nc; ++c) {
    rinv[c][c] = 1.0 / a[c][c];
    for (std::size_t r = c; r-- > 0;) {
      double s = 0.0;
      for (std::size_t i = r + 1; i <= c; ++i) s += a[i][r] * rinv[c][i];
      rinv[c][r] = -s / a[r][r];
    }
  }
  for (std::size_t r = 0; r < nc; ++r) {
    double s = 0.0;
    for (std::size_t c = r; c < nc; ++c) s += rinv[c][r] * rinv[c][r];
    binv[r] = s;
  }
  return true;
}

// One call of lspoly: the points, the coefficients and what its passes share, with 1-based
// views of its spans: t(k) the time and o(k) the intensity of point k, c(i) coefficient i.
struct Fit {
  int lunit, tunit, npts;
  std::span<const float> times, obs;
  std::span<float, 21> coef;
  float tscale;                // the time scale, 0 taken as 1
  std::vector<double> u, obsd;  // t(k)/tscale and o(k) in double precision
  float t(int k) const { return times[at(k)]; }
  float o(int k) const { return obs[at(k)]; }
  float& c(int i) { return coef[at(i)]; }
  std::span<const float> first(int m) const { return std::span<const float>(coef).first(m); }
};

void checkpoints(int tunit, int npts) {
  if (npts < 1 || npts > LCMA_MAXPTS) {
    fmtwrite(tunit, "(A,I0,A,I0)", " *** ERROR - A decay polynomial is fitted to 1 to ", LCMA_MAXPTS,
             " points, not ", npts);
    stop("DIFCON aborted");
  }
}

// Why a fit keeps fewer terms than were asked for: the rule that last brought the count down
// (or, in a search, stopped it climbing).
enum class Fewer { None, Half, Most, Points, Criterion, Singular };

// The line that says a fit keeps M of the ASKED terms, and why.
void sayfewer(int tunit, int m, int asked, Fewer why, int npts) {
  std::string reason;
  switch (why) {
    case Fewer::Half:
      reason = fmt("(A,I0,A)", "a fit starts with at most half as many terms as the ", npts, " measurements");
      break;
    case Fewer::Most: reason = fmt("(A,I0)", "a polynomial has at most ", LCMA_MAXTERM); break;
    case Fewer::Points: reason = "these measurements determine no more"; break;
    case Fewer::Criterion:
      reason = "a further term did not improve the fit by more than the convergence criterion";
      break;
    case Fewer::Singular: reason = "a fit of more terms is singular"; break;
    case Fewer::None: return;
  }
  fmtwrite(tunit, "(A,I3,A,I3,A)", " *** WARNING *** The polynomial keeps", m, " of the", asked,
           " terms asked: " + reason);
}

// The questions of a call that asks: the initial number of terms M, the convergence
// criterion and whether to search for the best number of terms. Returns the count typed
// (below 1 taken as 2), before it is held to what the points determine; WHY the rule that
// brought it down, if one did.
int askfit(int tunit, int npts, int& m, Fewer& why) {
  auto& st = fitstate;
  if (st.CRIT == 0.0f) st.CRIT = 0.01f;
  m = 2;
  fmtwrite(tunit, "(A)", " Fitting of standards to a polynomial");
  fmtwrite(tunit, "(' Default number of terms (M) is: ',I2,' The convergence criterion (C) is: ',F6.4)", m, st.CRIT);
  redtrmi("Enter the initial number of terms (2-20), M", 0, m);
  redtrmr("Enter the convergence criterion, C", 1, st.CRIT);
  redtrmc("Do you want to search for \"best\" number of terms (<Y>/N)?", 0, st.MC);
  upcase(st.MC);
  if (m < 1) m = 2;
  const int asked = m;
  if (m > npts / 2) {
    m = npts / 2;
    why = Fewer::Half;
  }
  if (m > LCMA_MAXTERM) {
    m = LCMA_MAXTERM;
    why = Fewer::Most;
  }
  if (st.CRIT == 0.0f) st.CRIT = 0.01f;
  return asked;
}

// A call that does not ask fits the count it is handed; only a count the points cannot carry
// (no residual degree of freedom left for the error estimate) is brought down to one less
// than the number of points. Returns the count asked for; WHY the rule that brought it down,
// if one did.
int fitcount(int npts, int& m, Fewer& why) {
  if (m < 1) m = 2;
  const int asked = m;
  if (m > LCMA_MAXTERM) {
    m = LCMA_MAXTERM;
    why = Fewer::Most;
  }
  if (m > npts - 1) {
    m = npts - 1;
    why = Fewer::Points;
  }
  if (m < 1) m = 1;
  return asked;
}

// The design matrix of M terms and its least-squares solution into c(1..M), 0 for a singular
// system (false then); BINV the diagonal of the inverted normal matrix, SUMSQ the sum of the
// squared residuals of the double-precision solution. The coefficients are listed.
bool solvepass(Fit& f, int m, std::span<double> binv, double& sumsq) {
  std::array<double, LCMA_MAXTERM> solution{};
  std::vector<std::vector<double>> design(m, std::vector<double>(f.u.size()));
  for (int k = 1; k <= f.npts; ++k) {
    const float x = f.t(k) / f.tscale;
    float p = 1.0f;
    double pd = 1.0;
    for (int j = 1; j <= m; ++j) {
      LCMA.AMAT[j - 1][k - 1] = p;
      design[at(j)][at(k)] = pd;
      p *= x;
      pd *= f.u[at(k)];
    }
  }
  const bool solved = solve(std::move(design), f.obsd, m, solution, binv);
  for (int i = 1; i <= m; ++i) f.c(i) = solved ? static_cast<float>(solution[at(i)]) : 0.0f;
  sumsq = 0.0;
  for (int k = 1; solved && k <= f.npts; ++k) {
    double poly = 0.0;
    for (int i = m; i >= 1; --i) poly = poly * f.u[at(k)] + solution[at(i)];
    sumsq += (f.obsd[at(k)] - poly) * (f.obsd[at(k)] - poly);
  }
  lncount(f.lunit, (m + 6) / 7 + 2);
  fmtwrite(f.lunit, "(/,' Coefficients of normalization polynomial',/,(7G16.6))", f.first(m));
  return solved;
}

// The polynomial of M terms at each point (POLY) and its residual (DEL), listed; returns the
// sum of the squared residuals.
float residuals(Fit& f, int m) {
  lncount(f.lunit, (f.npts + 3) / 4 + 3);
  std::vector<FOut> quad;
  float smsq = 0.0f;
  for (int k = 1; k <= f.npts; ++k) {
    float poly = 0.0f;
    eval(f.coef, f.t(k), poly, m, f.tscale);
    LCMA.POLY[k - 1] = poly;
    LCMA.DEL[k - 1] = f.o(k) - poly;
    smsq += LCMA.DEL[k - 1] * LCMA.DEL[k - 1];
    fdetail::add(quad, k);
    fdetail::add(quad, f.o(k));
    fdetail::add(quad, poly);
    fdetail::add(quad, LCMA.DEL[k - 1]);
  }
  fmtwrite(f.lunit, "(/,' Polynomial, evaluated at standard reflections',/,4('  ir   nm-refl     poly   del(j)'))");
  fmtwriterecords(f.lunit, fmtrecords("(4(I4,' ',3F9.0))", quad));
  const char* const SUMSQ = "(' Sum of the squares of the residuals =',G15.6,' M =',I3)";
  if (f.tunit != f.lunit) fmtwrite(f.tunit, SUMSQ, smsq, m);
  lncount(f.lunit, 1);
  fmtwrite(f.lunit, SUMSQ, smsq, m);
  return smsq;
}

// Whether the polynomial stored as REALs, evaluated by eval, holds the double-precision fit:
// its sum of squares SMSQ within 1 % of the double one SUMSQ, beyond a rounding allowance of
// 1e-3 of the largest intensity at each point. A high-degree fit in the powers of t/S may
// need more digits than a REAL keeps; such a pass counts as singular.
bool heldinreal(const Fit& f, float smsq, double sumsq) {
  double big = 0.0;
  for (int k = 1; k <= f.npts; ++k) big = std::max(big, std::fabs(f.obsd[at(k)]));
  const double allowance = static_cast<double>(f.npts) * (1.0e-3 * big) * (1.0e-3 * big);
  if (static_cast<double>(smsq) <= 1.01 * sumsq + allowance) return true;
  saysingular();
  return false;
}

// The error estimates SIG(1..M) of the coefficients, listed. False, with nothing listed, for
// a singular system or a diagonal element that is not positive.
bool errorestimates(const Fit& f, int m, bool solved, std::span<const double> binv, float smsq,
                    std::span<float> sig) {
  if (!solved) return false;
  const double v = f.npts > m ? std::sqrt(static_cast<double>(smsq) / static_cast<double>(f.npts - m)) : 0.0;
  for (int i = 1; i <= m; ++i) {
    const double bii = binv[at(i)];
    if (bii <= 0.0) return false;
    sig[at(i)] = static_cast<float>(std::sqrt(bii) * v);
  }
  lncount(f.lunit, (m + 4) / 5 + 1);
  fmtwrite(f.lunit, "(' Errors for polynomial coefficients',/,(5G16.6))", std::span<const float>(sig).first(m));
  return true;
}

// The pass of M terms becomes the one the call falls back on.
void acceptpass(Fit& f, int m, std::span<const float> sig) {
  for (int i = 1; i <= m; ++i) {
    fitstate.SIGP[at(i)] = sig[at(i)];
    LCMA.CP[at(i)] = f.c(i);
  }
  LCMA.CP[20] = f.coef[0];
}

// Without an accepted pass (not even one term could be fitted) the standard is described by
// its mean: a constant polynomial.
void meanpolynomial(const Fit& f, int& m) {
  float mean = 0.0f;
  for (int k = 1; k <= f.npts; ++k) mean += f.o(k);
  mean /= static_cast<float>(f.npts);
  fmtwrite(f.tunit, "(A)", " *** WARNING *** No polynomial could be fitted; the mean intensity is used");
  m = 1;
  LCMA.CP.fill(0.0f);
  LCMA.CP[0] = mean;
  LCMA.CP[20] = mean;
  fitstate.SIGP.fill(0.0f);
}

// The accepted polynomial normalised to 1 at time 0 into COEF, its errors with it, reported.
// A constant term of 0 cannot normalise the polynomial: the standard is then taken as flat.
void normalisedresult(Fit& f, int& m, bool accepted, int asked, Fewer why) {
  std::array<float, LCMA_MAXTERM> sig{};
  float cp1 = LCMA.CP[0];
  if (cp1 == 0.0f) {
    fmtwrite(f.tunit, "(A)", " *** WARNING *** The fitted intensity at time 0 is 0; no drift is assumed");
    m = 1;
    cp1 = 1.0f;
    LCMA.CP[0] = 1.0f;
  } else if (accepted && m < asked) {
    sayfewer(f.tunit, m, asked, why, f.npts);
  }
  for (int i = 1; i <= m; ++i) {
    sig[at(i)] = fitstate.SIGP[at(i)] / cp1;
    f.c(i) = LCMA.CP[at(i)] / cp1;
  }
  f.coef[20] = LCMA.CP[20];
  fmtwrite(f.tunit, "(/,' Coefficients of normalization polynomial',/,(7G16.6))", f.first(m));
  fmtwrite(f.tunit, "(' Errors for polynomial coefficients',/,(5G16.6))", std::span<const float>(sig).first(m));
  for (int i = m + 1; i <= 20; ++i) f.c(i) = 0.0f;
}

// The polynomial at both ends of the time scale, on the terminal and the listing.
void reportends(const Fit& f, int m, float tscale) {
  float p0 = 0.0f, ps = 0.0f;
  eval(f.coef, 0.0f, p0, m, f.tscale);
  eval(f.coef, f.tscale, ps, m, f.tscale);
  const char* const ENDS = "(' Polynomial evaluated at 0. and',F8.0,2F10.5)";
  if (f.tunit != f.lunit) fmtwrite(f.tunit, ENDS, tscale, p0, ps);
  lncount(f.lunit, 2);
  fmtwrite(f.lunit, ENDS, tscale, p0, ps);
  fmtwrite(f.lunit, "(' Data rescaled with polynomial containing',I3,' terms')", m);
}

}  // namespace

void lspolyinit() { fitstate = LspolyState{}; }

void eval(std::span<const float> coef, float x, float& value, int m, float tscale) {
  const float u = x / scale(tscale);
  float v = coef[0];
  float p = 1.0f;
  for (int i = 2; i <= m; ++i) {
    p *= u;
    v += coef[at(i)] * p;
  }
  value = v;
}

void lspoly(int lunit, int tunit, int npts, std::span<const float> times, std::span<const float> obs,
            std::span<float, 21> coef, int& m, float tscale, int ask) {
  checkpoints(tunit, npts);
  Fit f{lunit, tunit, npts, times, obs, coef, scale(tscale), {}, {}};
  Fewer why = Fewer::None;
  const int typed = ask != 0 ? askfit(tunit, npts, m, why) : 0;
  const int asked = std::max(typed, fitcount(npts, m, why));
  const bool search = fitstate.MC != "N";
  fmtwrite(tunit, "(' Number of terms  = ',I2,' Convergence crit. = ',F10.5)", m, fitstate.CRIT);

  // The least-squares problem is solved in double precision; the coefficients are stored
  // as REALs.
  f.obsd.assign(obs.begin(), obs.begin() + npts);
  for (int k = 1; k <= npts; ++k) f.u.push_back(static_cast<double>(f.t(k)) / static_cast<double>(f.tscale));

  // Passes with more and more terms while the search goes on: a pass is accepted unless its
  // errors fail or it improves the sum of squares by no more than the criterion.
  float sms = 1.0e30f;
  bool accepted = false;  // whether a pass of this call has been accepted
  std::array<float, LCMA_MAXTERM> sig{};
  for (;;) {
    std::array<double, LCMA_MAXTERM> binv{};
    double sumsq = 0.0;
    bool solved = solvepass(f, m, binv, sumsq);
    const float smsq = residuals(f, m);
    solved = solved && heldinreal(f, smsq, sumsq);
    if (!errorestimates(f, m, solved, binv, smsq, sig)) {
      m = m - 1;
      why = Fewer::Singular;
      // Without an earlier pass to fall back on, the fit is tried again with one term less.
      if (!accepted && m >= 1) continue;
      break;
    }
    // The ratio test SMS/SMSQ <= 1 + CRIT, written so that an exact fit (SMSQ = 0) ends the search.
    if (search && sms <= (1.0f + fitstate.CRIT) * smsq) {
      m = m - 1;
      why = Fewer::Criterion;
      break;
    }
    acceptpass(f, m, sig);
    accepted = true;
    if (!search) break;
    sms = smsq;
    if (m == LCMA_MAXTERM || m >= npts - 1) {
      why = m >= npts - 1 ? Fewer::Points : Fewer::Most;
      break;
    }
    m = m + 1;
  }

  if (!accepted || m < 1) meanpolynomial(f, m);
  normalisedresult(f, m, accepted, asked, why);
  reportends(f, m, tscale);
  fitstate.MC = 'N';
}

}  // namespace kvel
