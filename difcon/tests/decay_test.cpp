// The decay polynomial: evaluation, the least-squares fit normalised to 1 at time 0, the
// questions of the first fit of a run, the search for the best number of terms, the number of
// terms held to what the points determine at the asking and to what they can carry later, and
// a fit the times cannot determine.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "difcon/decay.hpp"
#include "difcon/lcma.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "store/listing.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

struct EvalCase {
  std::vector<float> coef;
  float x;
  int m;
  float tscale;
  float value;
  const char* name;  // the test's name
};
void PrintTo(const EvalCase& c, std::ostream* os) { *os << c.name; }

class Eval : public ::testing::TestWithParam<EvalCase> {};

TEST_P(Eval, SumsThePowersOfTheScaledTime) {
  const EvalCase& c = GetParam();
  std::vector<float> coef = c.coef;
  coef.resize(21, 0.0f);
  float v = -99.0f;
  eval(coef, c.x, v, c.m, c.tscale);
  EXPECT_FLOAT_EQ(v, c.value);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Eval,
    ::testing::Values(
        // At X = TSCALE every power is 1: the sum of the coefficients.
        EvalCase{{1.0f, -0.1f, 0.02f, 0.5f}, 3600.0f, 4, 3600.0f, 1.42f, "AtTheScaleEveryPowerIsOne"},
        // M = 1 is the constant whatever X is; M = 0 too.
        EvalCase{{0.7f, 5.0f, 5.0f}, 1.0e6f, 1, 10.0f, 0.7f, "OneTermIsTheConstant"},
        EvalCase{{0.7f, 5.0f}, 3.0f, 0, 10.0f, 0.7f, "NoTermIsTheConstant"},
        // Integer powers: a negative t/S is allowed.
        EvalCase{{1.0f, 1.0f, 1.0f, 1.0f}, -20.0f, 4, 10.0f, 1.0f - 2.0f + 4.0f - 8.0f, "NegativeScaledTime"},
        // Only M terms count.
        EvalCase{{1.0f, 2.0f, 3.0f}, 5.0f, 2, 10.0f, 2.0f, "OnlyMTermsCount"}),
    [](const ::testing::TestParamInfo<EvalCase>& i) { return std::string(i.param.name); });

// The fixture: a fresh fit state, listing pages long enough to carry no page headings, the
// terminal and the listing both standard output unless a test says otherwise.
class Lspoly : public ::testing::Test {
 protected:
  void SetUp() override {
    lspolyinit();
    HEADI.LENPG = 1000000;
  }
  std::array<float, 21> coef{};

  // Runs the fit on the points with answers ANSWERS (asking when not empty) and returns
  // what it printed.
  std::string fit(const std::vector<float>& t, const std::vector<float>& obs, int& m, float scale,
                  const std::string& answers = "") {
    test::StdinAnswers in(answers);
    ::testing::internal::CaptureStdout();
    lspoly(6, 6, static_cast<int>(t.size()), t, obs, coef, m, scale, answers.empty() ? 0 : 1);
    flushall();
    return ::testing::internal::GetCapturedStdout();
  }
};

std::vector<float> times(int n, float step) {
  std::vector<float> t;
  for (int i = 0; i < n; ++i) t.push_back(step * static_cast<float>(i + 1));
  return t;
}

using test::count;

TEST_F(Lspoly, LinearDecayIsRecoveredNormalisedToOneAtTimeZero) {
  // I(t) = 5000 (1 - 0.08 t/S), S = 10000 s, no search.
  const float S = 10000.0f;
  std::vector<float> t = times(12, 800.0f), obs;
  for (float x : t) obs.push_back(5000.0f * (1.0f - 0.08f * x / S));
  int m = 2;
  std::string out = fit(t, obs, m, S, "2\n0.01\nN\n");
  EXPECT_EQ(m, 2);
  EXPECT_FLOAT_EQ(coef[0], 1.0f);
  EXPECT_NEAR(coef[1], -0.08f, 2e-5f);
  EXPECT_NEAR(coef[20], 5000.0f, 0.05f);
  for (int i = 2; i < 20; ++i) EXPECT_EQ(coef[static_cast<std::size_t>(i)], 0.0f) << i;
  // One pass only, and its report.
  EXPECT_EQ(count(out, " Sum of the squares of the residuals ="), 1);
  EXPECT_NE(out.find(" Polynomial evaluated at 0. and  10000.   1.00000   0.92000"), std::string::npos) << out;
  EXPECT_NE(out.find(" Data rescaled with polynomial containing  2 terms"), std::string::npos);
  // The work area holds the fitted values and residuals of the points.
  for (std::size_t k = 0; k < t.size(); ++k) {
    EXPECT_NEAR(LCMA.POLY[k], obs[k], 0.05f);
    EXPECT_NEAR(LCMA.DEL[k], 0.0f, 0.05f);
  }
}

TEST_F(Lspoly, QuadraticDecayNeedsThreeTerms) {
  const float S = 20000.0f;
  std::vector<float> t = times(20, 1000.0f), obs;
  for (float x : t) {
    float u = x / S;
    obs.push_back(9000.0f * (1.0f - 0.05f * u - 0.1f * u * u));
  }
  int m = 3;
  fit(t, obs, m, S, "3 0.01\nN\n");
  ASSERT_EQ(m, 3);
  EXPECT_NEAR(coef[1], -0.05f, 1e-3f);
  EXPECT_NEAR(coef[2], -0.1f, 1e-3f);
  EXPECT_NEAR(coef[20], 9000.0f, 1.0f);
}

TEST_F(Lspoly, SearchStopsWhenATermNoLongerHelps) {
  // A linear decay with counting scatter: M = 2 is accepted, M = 3 does not reduce the sum of
  // squares by more than 1 + C, so both passes are listed and M = 2 is returned.
  const float S = 30000.0f;
  std::vector<float> t = times(30, 1000.0f), obs;
  const float scatter[] = {3, -5, 2, 6, -4, -1, 5, -6, 1, 4, -3, -2, 6, -5, 2, 0, -4, 3, 5, -6, 1, -2, 4, -3, 2, -1,
                           6, -5, 3, -4};
  for (std::size_t i = 0; i < t.size(); ++i) obs.push_back(4000.0f * (1.0f - 0.1f * t[i] / S) + scatter[i]);
  int m = 2;
  std::string out = fit(t, obs, m, S, "2\n0.01\nY\n");
  EXPECT_EQ(m, 2);
  EXPECT_NE(out.find(" M =  2"), std::string::npos);
  EXPECT_NE(out.find(" M =  3"), std::string::npos);
  EXPECT_EQ(out.find(" M =  4"), std::string::npos);
  EXPECT_NEAR(coef[1], -0.1f, 3e-3f);
  EXPECT_EQ(coef[2], 0.0f);
}

TEST_F(Lspoly, SearchHappensOnlyInTheAskingCall) {
  const float S = 30000.0f;
  std::vector<float> t = times(30, 1000.0f), obs;
  for (float x : t) obs.push_back(4000.0f * std::exp(-3.0f * x / S));
  int m = 2;
  fit(t, obs, m, S, "2\n0.01\nY\n");
  const int searched = m;
  EXPECT_GT(searched, 2);  // a curved decay takes further terms
  // A later call does not ask and fits exactly the M it is given.
  m = 2;
  std::string out = fit(t, obs, m, S);
  EXPECT_EQ(m, 2);
  EXPECT_EQ(count(out, " Sum of the squares of the residuals ="), 1);
  EXPECT_EQ(out.find("Enter the initial number"), std::string::npos);
}

struct AskCase {
  const char* answers;
  int npts;
  int terms;  // the number of terms fitted
  const char* name;  // the test's name
  const char* reason = "";  // why fewer terms than typed are fitted
};
void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class LspolyAsk : public Lspoly, public ::testing::WithParamInterface<AskCase> {};

TEST_P(LspolyAsk, TermCountIsHeldToWhatThePointsDetermine) {
  const AskCase& c = GetParam();
  const float S = 1000.0f;
  std::vector<float> t = times(c.npts, 10.0f), obs;
  for (float x : t) obs.push_back(100.0f - 0.01f * x);
  int m = 7;
  std::string out = fit(t, obs, m, S, c.answers);
  // The defaults shown are always M = 2 and C = 0.01 at the first asking.
  EXPECT_NE(out.find(" Default number of terms (M) is:  2 The convergence criterion (C) is: 0.0100"),
            std::string::npos)
      << out;
  char line[200];
  std::snprintf(line, sizeof line, " Number of terms  = %2d Convergence crit. =    0.01000", c.terms);
  EXPECT_NE(out.find(line), std::string::npos) << out;
  // So many terms may be more than single precision resolves: the fit then takes fewer.
  EXPECT_GE(m, 1);
  EXPECT_LE(m, c.terms);
  EXPECT_FLOAT_EQ(coef[0], 1.0f);
  for (float v : coef) EXPECT_TRUE(std::isfinite(v));
  if (c.terms == 2) {
    EXPECT_EQ(m, 2);
  }
  // A count typed above what the rules allow is cut, and the result says so once, with the
  // rule that cut it; a fit that then takes fewer still says why.
  const int typed = std::atoi(c.answers);
  std::snprintf(line, sizeof line, " *** WARNING *** The polynomial keeps%3d of the%3d terms asked: %s\n", m, typed,
                m < c.terms ? "a fit of more terms is singular" : c.reason);
  EXPECT_EQ(count(out, line), typed > c.terms ? 1 : 0) << out;
  EXPECT_EQ(count(out, "WARNING"), typed > c.terms ? 1 : 0) << out;
  EXPECT_EQ(count(out, "determine no more"), 0) << out;
}

INSTANTIATE_TEST_SUITE_P(Cases, LspolyAsk,
                         ::testing::Values(AskCase{"0\n,\nN\n", 30, 2, "ZeroIsTwo"},    // 0 is taken as 2; "," keeps C
                                           AskCase{"25\n0\nN\n", 30, 15, "HalfThePoints",  // NPTS/2; C = 0 becomes 0.01
                                                   "a fit starts with at most half as many terms as the 30 measurements"},
                                           AskCase{"25\n/\nN\n", 60, 20, "AtMostTwenty",  // at most 20 terms
                                                   "a polynomial has at most 20"},
                                           AskCase{"8\n/\nN\n", 9, 4, "HalfOfNinePoints",  // NPTS/2 of nine points
                                                   "a fit starts with at most half as many terms as the 9 measurements"},
                                           AskCase{"-3 0.01\nN\n", 30, 2, "NegativeIsTwo"}),
                         [](const ::testing::TestParamInfo<AskCase>& i) { return std::string(i.param.name); });

// A search started from a count cut to half the measurements climbs until a further term
// does not improve the fit enough: the line says that, not that the measurements determine
// no more (nine measurements carry up to eight terms).
TEST_F(Lspoly, SearchAfterACutSaysWhyItStopped) {
  const float S = 80.0f;
  std::vector<float> t = times(9, 10.0f), obs;
  const float wobble[9] = {0.0f, 3.0f, -2.0f, 4.0f, -3.0f, 1.0f, -4.0f, 2.0f, 0.0f};
  for (std::size_t k = 0; k < t.size(); ++k) obs.push_back(1000.0f - 4.0f * t[k] + 0.03f * t[k] * t[k] + wobble[k]);
  int m = 7;
  std::string out = fit(t, obs, m, S, "22\n0.02\nY\n");
  EXPECT_NE(out.find(" Number of terms  =  4"), std::string::npos) << out;
  ASSERT_GT(m, 4) << out;
  ASSERT_LT(m, 8) << out;
  char line[200];
  std::snprintf(line, sizeof line,
                " *** WARNING *** The polynomial keeps%3d of the 22 terms asked: a further term did not improve the fit by"
                " more than the convergence criterion\n",
                m);
  EXPECT_EQ(count(out, line), 1) << out;
  EXPECT_EQ(count(out, "WARNING"), 1) << out;
  EXPECT_EQ(count(out, "determine no more"), 0) << out;
}

TEST_F(Lspoly, CallsThatDoNotAskFitTheCountTheyAreHanded) {
  // Nine points: the asking call holds M to NPTS/2 = 4, but a later call fits the five terms
  // an earlier search returned without holding them to NPTS/2.
  const float S = 100.0f;
  std::vector<float> t9 = times(9, 10.0f), obs9;
  for (float x : t9) obs9.push_back(50.0f + 0.5f * x - 0.002f * x * x);
  int m = 7;
  std::string out = fit(t9, obs9, m, S, "7\n0.01\nN\n");
  EXPECT_NE(out.find(" Number of terms  =  4"), std::string::npos) << out;
  EXPECT_EQ(m, 4);
  m = 5;
  out = fit(t9, obs9, m, S);
  EXPECT_NE(out.find(" Number of terms  =  5"), std::string::npos) << out;
  EXPECT_EQ(m, 5);
  EXPECT_NE(out.find(" Data rescaled with polynomial containing  5 terms"), std::string::npos) << out;

  // Eight points cannot carry ten terms: at most seven are tried, so one degree of freedom is
  // left for the error estimate, and it stays finite.
  std::vector<float> t = times(8, 10.0f), obs;
  for (float x : t) obs.push_back(50.0f + 0.5f * x);
  m = 10;
  out = fit(t, obs, m, S);
  EXPECT_NE(out.find(" Number of terms  =  7"), std::string::npos) << out;
  EXPECT_GE(m, 1);
  EXPECT_LE(m, 7);
  EXPECT_EQ(out.find("NaN"), std::string::npos) << out;
  EXPECT_EQ(out.find("Inf"), std::string::npos) << out;
  EXPECT_FLOAT_EQ(coef[0], 1.0f);
  for (float v : coef) EXPECT_TRUE(std::isfinite(v));
  m = 0;
  fit(t, obs, m, S);
  EXPECT_EQ(m, 2);
}

TEST_F(Lspoly, TimesThatDetermineNoSlopeGiveTheMean) {
  // All measurements at one time: the two-term normal matrix is singular. The standard is
  // then taken as flat at its mean intensity.
  std::vector<float> t(10, 500.0f), obs;
  for (int i = 0; i < 10; ++i) obs.push_back(1000.0f + static_cast<float>(i));
  int m = 2;
  std::string out = fit(t, obs, m, 1000.0f, "2\n0.01\nN\n");
  EXPECT_EQ(m, 1);
  EXPECT_FLOAT_EQ(coef[0], 1.0f);
  EXPECT_FLOAT_EQ(coef[1], 0.0f);
  EXPECT_NEAR(coef[20], 1004.5f, 1e-3f);
  // The singular two-term pass is reported and the one-term fit taken instead.
  EXPECT_NE(out.find(" MATINV ERROR ****  SYSTEM SINGULAR"), std::string::npos) << out;
  EXPECT_NE(out.find(" Data rescaled with polynomial containing  1 terms"), std::string::npos) << out;
}

// The least-squares polynomial of N terms through the points, by Householder QR in long
// double on the design matrix itself (whose condition is the square root of the normal
// matrix's): the reference the fit is held to.
std::vector<long double> reference(const std::vector<float>& t, const std::vector<float>& obs, int n, float scale) {
  const std::size_t rows = t.size();
  std::vector<std::vector<long double>> a(rows, std::vector<long double>(static_cast<std::size_t>(n)));
  std::vector<long double> b(obs.begin(), obs.end());
  for (std::size_t k = 0; k < rows; ++k) {
    long double p = 1.0L, u = static_cast<long double>(t[k]) / scale;
    for (int j = 0; j < n; ++j, p *= u) a[k][static_cast<std::size_t>(j)] = p;
  }
  for (std::size_t j = 0; j < static_cast<std::size_t>(n); ++j) {
    long double norm = 0.0L;
    for (std::size_t k = j; k < rows; ++k) norm += a[k][j] * a[k][j];
    norm = std::sqrt(norm);
    const long double alpha = a[j][j] > 0 ? -norm : norm;
    std::vector<long double> v(rows, 0.0L);
    for (std::size_t k = j; k < rows; ++k) v[k] = a[k][j];
    v[j] -= alpha;
    long double vv = 0.0L;
    for (std::size_t k = j; k < rows; ++k) vv += v[k] * v[k];
    for (std::size_t c = j; c < static_cast<std::size_t>(n); ++c) {
      long double d = 0.0L;
      for (std::size_t k = j; k < rows; ++k) d += v[k] * a[k][c];
      for (std::size_t k = j; k < rows; ++k) a[k][c] -= 2.0L * d / vv * v[k];
    }
    long double d = 0.0L;
    for (std::size_t k = j; k < rows; ++k) d += v[k] * b[k];
    for (std::size_t k = j; k < rows; ++k) b[k] -= 2.0L * d / vv * v[k];
  }
  std::vector<long double> c(static_cast<std::size_t>(n));
  for (int j = n - 1; j >= 0; --j) {
    long double s = b[static_cast<std::size_t>(j)];
    for (int i = j + 1; i < n; ++i) s -= a[static_cast<std::size_t>(j)][static_cast<std::size_t>(i)] * c[static_cast<std::size_t>(i)];
    c[static_cast<std::size_t>(j)] = s / a[static_cast<std::size_t>(j)][static_cast<std::size_t>(j)];
  }
  return c;
}

long double polyat(const std::vector<long double>& c, long double u) {
  long double v = 0.0L;
  for (std::size_t i = c.size(); i-- > 0;) v = v * u + c[i];
  return v;
}

// One standard, 40 measurements falling linearly by 10 % over the time scale, the counts
// rounded to whole numbers; the fits of 6 and of 15 terms without the search. Each keeps
// every term asked and follows the reference: the fitted curve (normalised to 1 at time 0,
// 0.9 at the end), the sum of squares and the intensity at time 0. Fifteen coefficients
// stored as REALs carry less: their rounding alone moves the curve by some 1e-4.
TEST_F(Lspoly, ManyTermsMatchTheDoublePrecisionReference) {
  const float S = 10000.0f;
  std::vector<float> t, obs;
  for (int k = 0; k < 40; ++k) {
    t.push_back(S * static_cast<float>(k) / 39.0f);
    obs.push_back(std::round(8000.0f * (1.0f - 0.1f * t.back() / S)));
  }
  struct Case {
    int terms;
    double curve;  // largest difference of the normalised curves at the points
    double sumsq;  // largest sum of squares, against the reference's
  };
  for (const Case& c : {Case{6, 1e-5, 1.02}, Case{15, 1e-3, 40.0}}) {
    SCOPED_TRACE(c.terms);
    lspolyinit();
    int m = 0;
    std::string out = fit(t, obs, m, S, std::to_string(c.terms) + " 0.01\nN\n");
    ASSERT_EQ(m, c.terms) << out;
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out;
    const auto ref = reference(t, obs, c.terms, S);
    long double refsq = 0.0L, sq = 0.0L;
    for (std::size_t k = 0; k < t.size(); ++k) {
      const long double u = static_cast<long double>(t[k]) / S;
      const long double r = obs[k] - polyat(ref, u);
      refsq += r * r;
      sq += static_cast<long double>(LCMA.DEL[k]) * LCMA.DEL[k];
      float p = 0.0f;
      eval(coef, t[k], p, m, S);
      EXPECT_NEAR(p, static_cast<double>(polyat(ref, u) / ref[0]), c.curve) << k;
    }
    EXPECT_LT(static_cast<double>(refsq), 4.0);  // the rounding of the counts alone
    EXPECT_LE(static_cast<double>(sq), c.sumsq * static_cast<double>(refsq) + 0.05) << out;
    EXPECT_NEAR(coef[20], static_cast<double>(ref[0]), 8000.0 * c.curve);
    const std::string ends = " Polynomial evaluated at 0. and  10000.   1.00000";
    const auto at = out.find(ends);
    ASSERT_NE(at, std::string::npos) << out;
    const double ps = std::stod(out.substr(at + ends.size(), 10));
    EXPECT_NEAR(ps, static_cast<double>(polyat(ref, 1.0L) / ref[0]), c.curve + 1e-5);
    EXPECT_NEAR(ps, 0.9, 1e-3);
  }
}

// A count the measurements cannot determine is brought down, and the result says so in one
// line: ten terms asked for a standard measured at five distinct times.
TEST_F(Lspoly, FewerTermsThanAskedAreReported) {
  std::vector<float> t, obs;
  for (int k = 0; k < 20; ++k) {
    t.push_back(static_cast<float>(100 * (k % 5)));
    obs.push_back(1000.0f - static_cast<float>(k % 5));
  }
  int m = 10;
  std::string out = fit(t, obs, m, 400.0f);
  EXPECT_LT(m, 10);
  EXPECT_GE(m, 2);
  char line[120];
  std::snprintf(line, sizeof line,
                " *** WARNING *** The polynomial keeps%3d of the 10 terms asked: a fit of more terms is singular\n", m);
  EXPECT_EQ(count(out, line), 1) << out;
  EXPECT_EQ(count(out, "WARNING"), 1) << out;
}

TEST_F(Lspoly, ListingAndTerminalGetTheirOwnReports) {
  // With a listing file the passes go there and the result to the terminal.
  test::ScratchDir dir("lspoly");
  ASSERT_EQ(openunit(21, {.file = "L.LST", .status = "REPLACE"}), 0);
  HEADI.NLINPG[20] = 0;
  const float S = 1000.0f;
  std::vector<float> t = times(10, 100.0f), obs;
  for (float x : t) obs.push_back(200.0f - 0.05f * x);
  int m = 2;
  test::StdinAnswers in("2\n0.01\nN\n");
  ::testing::internal::CaptureStdout();
  lspoly(21, 6, 10, t, obs, coef, m, S, 1);
  flushall();
  std::string term = ::testing::internal::GetCapturedStdout();
  closeunit(21);
  std::string list = test::readfile("L.LST");
  EXPECT_NE(list.find(" Polynomial, evaluated at standard reflections\n"
                      "  ir   nm-refl     poly   del(j)  ir   nm-refl     poly   del(j)"
                      "  ir   nm-refl     poly   del(j)  ir   nm-refl     poly   del(j)\n"
                      "   1      195.     195."),
            std::string::npos)
      << list;
  EXPECT_NE(list.find(" Errors for polynomial coefficients"), std::string::npos);
  EXPECT_NE(list.find(" Data rescaled with polynomial containing  2 terms"), std::string::npos);
  EXPECT_EQ(term.find(" Polynomial, evaluated at standard reflections"), std::string::npos);
  EXPECT_NE(term.find(" Sum of the squares of the residuals ="), std::string::npos);
  EXPECT_NE(term.find(" Polynomial evaluated at 0. and   1000.   1.00000   0.75000"), std::string::npos) << term;
  EXPECT_EQ(term.find(" Data rescaled"), std::string::npos);
}

}  // namespace
}  // namespace kvel
