// The standards' statistics, the choice of standards and of the decay correction, and the
// corrected reflections in the reflection file: linear interpolation and polynomial paths,
// standards too short for a fit, the standard list with repeats, refusals and its limit,
// corrections that are not positive, psi-scan measurements set aside, the record words, the
// serial numbers of another histogram, the count record and the stop at the plot question.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "difcon/cad4.hpp"
#include "difcon/decay.hpp"
#include "difcon/lcm.hpp"
#include "difcon/output.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel {
namespace {

using Words = std::vector<std::uint32_t>;

using test::real;

class Output : public ::testing::Test {
 protected:
  test::ScratchDir dir{"cad4out"};
  int iuexp = 11;
  int ilist = 6;
  int nref = 0;
  int iser = 0;
  float etime = 1000.0f;
  std::string term;
  std::string stoptext = "<none>";

  void SetUp() override {
    LCM = LCMBlock{};
    LCM.NPSCAN = 0;  // no psi-scan search unless a test asks for one
    lspolyinit();
    HEADI.LENPG = 1000000;
    test::writeexp("T.EXP", {{"     VERSION", "    6"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
    int ierr = 0;
    opnexp("SHARED", "KEEP", "T.EXP", iuexp, ierr);
    ASSERT_EQ(ierr, 0);
  }
  void TearDown() override {
    if (REFS_FILE_OPEN.IHSTOP > 0) closeunit(REFS_FILE_OPEN.IUREFS);
    REFS_FILE_OPEN = REFS_FILE_OPENBlock{};
    closeisam(iuexp, "KEEP");
    if (ilist != 6) closeunit(ilist);
  }

  void refl(int h, int k, int l, float i, float sig, float t, float psi = 0.0f) {
    LCM.REFHKL[nref] = pack(h, k, l);
    LCM.REFI[nref] = i;
    LCM.REFSIG[nref] = sig;
    LCM.REFT[nref] = t;
    LCM.REFPSI[nref] = psi;
    ++nref;
  }
  // One measurement of standard S (1-based, hkl s+1 0 0), taken as the CAD-4 reader takes
  // it, with the time its type-2 record would give.
  void meas(int s, float i, float sig, float t) {
    addstdmeas(6, ilist, "T.CAD", pack(s + 1, 0, 0), i, sig);
    ASSERT_EQ(LCM.STDHKL[s - 1], pack(s + 1, 0, 0));  // the standards are met in order
    LCM.STDT[s - 1][LCM.NMEAS[s - 1] - 1] = t;
  }
  // A standard decaying as I0 (1 + slope t/ETIME), measured N times evenly over the file.
  void decaying(int s, float i0, float slope, int n) {
    for (int j = 0; j < n; ++j) {
      float t = etime * static_cast<float>(j) / static_cast<float>(n - 1);
      meas(s, i0 * (1.0f + slope * t / etime), 10.0f, t);
    }
  }

  bool run(const std::string& answers, int ihst = 1) {
    test::StdinAnswers in(answers);
    iser = ihst * 100000;
    ::testing::internal::CaptureStdout();
    bool ok = true;
    try {
      cad4out(iuexp, 6, ilist, ihst, "T.EXP", 1, fixed("T.CAD", 66), etime, 0.71073f, nref, iser);
    } catch (const StopRun& s) {
      ok = false;
      stoptext = s.text;
    }
    flushall();
    term = ::testing::internal::GetCapturedStdout();
    return ok;
  }

  // The records of the reflection file of histogram IHST, 36 words each.
  std::vector<Words> records(int ihst = 1) {
    flushall();
    std::string b = test::readfile(fmt("(A,I2.2)", "T.S", ihst));
    EXPECT_EQ(b.size() % 144, 0u);
    std::vector<Words> r;
    for (std::size_t off = 0; off + 144 <= b.size(); off += 144) {
      Words w(36);
      for (int i = 0; i < 36; ++i) std::memcpy(&w[static_cast<std::size_t>(i)], b.data() + off + 4 * i, 4);
      r.push_back(w);
    }
    return r;
  }
  std::string rec(const std::string& key) {
    std::string t(68, ' ');
    return readexp(iuexp, key, t) == 0 ? std::string(trimmed(t)) : std::string("<missing>");
  }
  std::vector<float> corrected(int ihst = 1) {
    std::vector<float> v;
    for (const auto& w : records(ihst)) v.push_back(real(w[20]));
    return v;
  }
};

using test::count;

TEST_F(Output, WithoutStandardsEveryReflectionIsWrittenUncorrected) {
  refl(1, -2, 3, 500.0f, 20.0f, 90.0f, 12.5f);
  refl(-4, 0, 7, -30.0f, 10.0f, 180.0f);
  refl(0, 0, 2, 1200.0f, 40.0f, 270.0f);
  ASSERT_TRUE(run(""));
  EXPECT_EQ(term,
            " There were     3 reflections read\n"
            " There were     0 standard reflections used\n"
            " <sigma(I)>/<I> =  0.040\n");  // (20 + 10 + 40) / (500 + 30 + 1200)
  auto r = records();
  ASSERT_EQ(r.size(), 3u);
  // Every word of the first record: h k l, 0, 11211, psi, 0, the wavelength, zeros, the
  // intensity, 0, the time, the sigma, zeros.
  const Words& w = r[0];
  EXPECT_EQ(real(w[0]), 1.0f);
  EXPECT_EQ(real(w[1]), -2.0f);
  EXPECT_EQ(real(w[2]), 3.0f);
  EXPECT_EQ(w[3], 0u);
  EXPECT_EQ(w[4], 11211u);
  EXPECT_EQ(real(w[5]), 12.5f);
  EXPECT_EQ(real(w[7]), 0.71073f);
  EXPECT_EQ(real(w[20]), 500.0f);
  EXPECT_EQ(real(w[22]), 90.0f);
  EXPECT_EQ(real(w[23]), 20.0f);
  for (int i : {6, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 21, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35})
    EXPECT_EQ(w[static_cast<std::size_t>(i)], 0u) << "word " << i + 1;
  EXPECT_EQ(real(r[1][20]), -30.0f);
  EXPECT_EQ(real(r[2][22]), 270.0f);
  EXPECT_EQ(rec("HST  1 NREF "), "    3");
  EXPECT_EQ(iser, 100003);
}

TEST_F(Output, StatisticsOfAStandard) {
  // Intensities 100, 110, 90, 100, sigma 10 each: weighted mean 100, mean absolute deviation
  // 20/400, rms deviation sqrt(200/4)/100.
  for (float i : {100.0f, 110.0f, 90.0f, 100.0f}) meas(1, i, 10.0f, 100.0f * static_cast<float>(LCM.NMEAS[0] + 1));
  refl(1, 0, 0, 50.0f, 5.0f, 150.0f);
  ASSERT_TRUE(run("Y\nN\n\nN\n"));
  EXPECT_NE(term.find(" Standard no.  1 is     2    0    0\n"
                      "  Intens   Time   Intens   Time   Intens   Time   Intens   Time   Intens   Time \n"
                      "   100.0    100.   110.0    200.    90.0    300.   100.0    400.\n"
                      " It was measured    4 times\n"
                      " Avg(i) = <WI>/<W> is             100.00\n"
                      " Sigma(I)/Avg(I) =                0.0500\n"
                      " <abs(del(I))>/Avg(I) =           0.0500\n"
                      " rms(del(I))/Avg(I) =             0.0707\n"
                      " Sqrt(<I**2>-<I>**2)/<I> is       0.0707\n"),
            std::string::npos)
      << term;
  EXPECT_FLOAT_EQ(LCM.STDAVG[0], 100.0f);
  EXPECT_FLOAT_EQ(LCM.STDMAD[0], 0.05f);
  EXPECT_NEAR(LCM.STDRMS[0], std::sqrt(50.0f) / 100.0f, 1e-6f);
  // Four measurements: a flat polynomial, no fit and no rms line of the fit.
  EXPECT_EQ(term.find("Fitting of standards"), std::string::npos);
  EXPECT_EQ(term.find(" rms(del(I))/<I> = "), std::string::npos);
  // The standards, normalised by their mean, follow as the composite.
  EXPECT_FLOAT_EQ(LCM.STDI[0][1], 1.1f);
  EXPECT_FLOAT_EQ(LCM.STDI[1][1], 1.1f);
  EXPECT_FLOAT_EQ(LCM.STDT[1][3], 400.0f);
}

TEST_F(Output, ListingGetsItsCopyOfTheReports) {
  ilist = 30;
  ASSERT_EQ(openunit(ilist, {.file = "T.LST", .status = "REPLACE"}), 0);
  HEADI.NLINPG[ilist - 1] = 0;
  for (float i : {100.0f, 110.0f, 90.0f, 100.0f}) meas(1, i, 10.0f, 100.0f);
  refl(1, 0, 0, 50.0f, 5.0f, 150.0f);
  ASSERT_TRUE(run("N\nN\n\nN\n"));
  flushall();
  std::string list = test::readfile("T.LST");
  EXPECT_EQ(list,
            "\n    1 reflections read\n"
            "    1 standards used\n"
            "\n Standard no. 1 is     2    0    0\n"
            " It was measured    4 times\n"
            " Avg(I) = <WI>/<W> is             100.00\n"
            " Sigma(I)/Avg(I) =                0.0500\n"
            " <abs(del(I))>/Avg(I) =           0.0500\n"
            " rms(del(I))/Avg(I) =             0.0707\n"
            " Sqrt(<I**2>-<I>**2)/<I> is       0.0707\n"
            " <sigma(I)>/<I> =  0.100\n");
}

TEST_F(Output, LinearInterpolationBetweenTheStandards) {
  // Composite times 0, 100, 200 with values 1.0, 0.9, 0.8 (the mean is 1000 by its sums).
  meas(1, 1000.0f, 10.0f, 0.0f);
  meas(1, 900.0f, 10.0f, 100.0f);
  meas(1, 800.0f, 10.0f, 200.0f);
  LCM.STDSUMWI[0] = 1000.0f;
  LCM.STDSUMW[0] = 1.0f;
  refl(1, 0, 0, 950.0f, 19.0f, 50.0f);
  refl(2, 0, 0, 850.0f, 17.0f, 150.0f);
  refl(3, 0, 0, 750.0f, 15.0f, 250.0f);  // beyond the last standard: the last interval extended
  ASSERT_TRUE(run("N\nN\n\nN\n"));
  EXPECT_NE(term.find(" Data will be corrected by linear interpolation between standards"), std::string::npos);
  auto r = records();
  ASSERT_EQ(r.size(), 3u);
  for (const auto& w : r) {
    EXPECT_NEAR(real(w[20]), 1000.0f, 0.01f);
    EXPECT_NEAR(real(w[23]), 20.0f, 1e-4f);
  }
}

TEST_F(Output, LinearCompositeUsesTheStandardsMeasuredAtEachIndex) {
  // Standard 2 has one measurement less; the last point of the curve is standard 1's alone.
  for (int s = 1; s <= 2; ++s) {
    meas(s, 1000.0f, 10.0f, 0.0f);
    meas(s, 900.0f, 10.0f, 100.0f);
    LCM.STDSUMWI[s - 1] = 1000.0f;
    LCM.STDSUMW[s - 1] = 1.0f;
  }
  meas(1, 800.0f, 10.0f, 200.0f);
  LCM.STDSUMWI[0] = 1000.0f;
  LCM.STDSUMW[0] = 1.0f;
  refl(1, 0, 0, 800.0f, 8.0f, 200.0f);
  ASSERT_TRUE(run("N\nN\n\nN\n"));
  ASSERT_EQ(corrected().size(), 1u);
  EXPECT_NEAR(corrected()[0], 1000.0f, 0.01f);
}

TEST_F(Output, LinearCurvesWithoutWidth) {
  // One measurement of each standard: the flat value of the curve.
  meas(1, 1000.0f, 10.0f, 50.0f);
  meas(2, 500.0f, 10.0f, 60.0f);
  refl(1, 0, 0, 700.0f, 7.0f, 10.0f);
  ASSERT_TRUE(run("N\nN\n\nN\n"));
  EXPECT_NEAR(corrected().at(0), 700.0f, 1e-3f);
  EXPECT_EQ(term.find("NaN"), std::string::npos);
}

TEST_F(Output, LinearIntervalOfZeroWidthTakesItsMeanValue) {
  meas(1, 1000.0f, 10.0f, 0.0f);
  meas(1, 900.0f, 10.0f, 100.0f);
  meas(1, 700.0f, 10.0f, 100.0f);
  LCM.STDSUMWI[0] = 1000.0f;
  LCM.STDSUMW[0] = 1.0f;
  refl(1, 0, 0, 800.0f, 8.0f, 150.0f);
  ASSERT_TRUE(run("N\nN\n\nN\n"));
  EXPECT_NEAR(corrected().at(0), 1000.0f, 0.01f);
}

TEST_F(Output, PolynomialPathDividesByTheMeanPolynomial) {
  // Two standards decaying by 10 % and 20 % over the file: the mean normalised polynomial
  // is 1 - 0.15 t/ETIME.
  decaying(1, 1000.0f, -0.1f, 9);
  decaying(2, 2000.0f, -0.2f, 9);
  refl(1, 0, 0, 1000.0f, 10.0f, 0.0f);
  refl(2, 0, 0, 925.0f, 10.0f, 500.0f);
  refl(3, 0, 0, 850.0f, 10.0f, 1000.0f);
  ASSERT_TRUE(run("N\n2 0.01\nN\nN\n\n\n"));
  EXPECT_NE(term.find(" Data will be corrected with the polynomial fit"), std::string::npos);
  EXPECT_EQ(count(term, " rms(del(I))/<I> = "), 2);
  auto v = corrected();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 1000.0f, 0.05f);  // at t = 0 the factor is 1
  EXPECT_NEAR(v[1], 1000.0f, 0.05f);
  EXPECT_NEAR(v[2], 1000.0f, 0.05f);
  EXPECT_NEAR(real(records()[2][23]), 10.0f / 0.85f, 1e-3f);
  // The curve for the plot: the composite polynomial at standard 1's times.
  EXPECT_NEAR(LCM.STDI[2][8], 0.85f, 1e-4f);
  EXPECT_EQ(LCM.STDT[2][8], etime);
  EXPECT_EQ(LCM.MAXMEAS, 9);
}

TEST_F(Output, ShortStandardIsFlatAndLeavesTheTermCountAlone) {
  // Standard 2 (6 measurements) is flat; standards 1 and 3 (7 each) are both fitted with the
  // two terms asked for, the short standard between them notwithstanding.
  decaying(1, 1000.0f, -0.2f, 7);
  decaying(2, 1000.0f, -0.5f, 6);
  decaying(3, 1000.0f, -0.1f, 7);
  refl(1, 0, 0, 900.0f, 10.0f, 1000.0f);
  ASSERT_TRUE(run("N\n2 0.01\nN\nN\nN\n3 0\n\n"));
  EXPECT_EQ(count(term, " Fitting of standards to a polynomial"), 1);
  EXPECT_EQ(count(term, " Number of terms  =  2"), 2);
  EXPECT_EQ(count(term, " rms(del(I))/<I> = "), 2);
  // Only standard 3 chosen: 1/(1 - 0.1) at the end of the file.
  EXPECT_NEAR(corrected().at(0), 1000.0f, 0.05f);
}

TEST_F(Output, NoStandardChosenMeansNoCorrection) {
  decaying(1, 1000.0f, -0.1f, 3);
  refl(1, 0, 0, 900.0f, 10.0f, 1000.0f);
  ASSERT_TRUE(run("N\nN\nN\n0\n"));
  EXPECT_NE(term.find(" Which ones do you wish to use? \n Standard no.  1 is? (0 to terminate list) >"),
            std::string::npos)
      << term;
  EXPECT_EQ(term.find("polynomial fit"), std::string::npos);
  EXPECT_EQ(corrected().at(0), 900.0f);
}

TEST_F(Output, StandardListTypedAheadWithRepeatsAndRefusals) {
  // Standard 1 chosen twice weighs twice in the linear composite: at t = 100 it is
  // (2 x 0.8 + 0.5)/3 = 0.7. The 5 is refused and the rest of its line dropped.
  for (int s = 1; s <= 2; ++s) {
    meas(s, 1000.0f, 10.0f, 0.0f);
    meas(s, s == 1 ? 800.0f : 500.0f, 10.0f, 100.0f);
    LCM.STDSUMWI[s - 1] = 1000.0f;
    LCM.STDSUMW[s - 1] = 1.0f;
  }
  refl(1, 0, 0, 700.0f, 7.0f, 100.0f);
  ASSERT_TRUE(run("N\nN\nN\n1 1 5 2 0\n2 1 0\nN\n"));
  EXPECT_NE(term.find(" Standard no.  1 is? (0 to terminate list) > There are only    2 standards\n"
                      " Standard no.  3 is? (0 to terminate list) >"),
            std::string::npos)
      << term;
  EXPECT_EQ(term.find("Standard no.  2 is?"), std::string::npos);
  // Chosen: 1, 1, 2, 1: at t = 100 the curve is (3 x 0.8 + 0.5)/4 = 0.725.
  EXPECT_NEAR(corrected().at(0), 700.0f / 0.725f, 0.01f);
}

TEST_F(Output, StandardListEndsAtTenEntries) {
  meas(1, 1000.0f, 10.0f, 0.0f);
  meas(1, 1000.0f, 10.0f, 100.0f);
  refl(1, 0, 0, 700.0f, 7.0f, 50.0f);
  ASSERT_TRUE(run("N\nN\nN\n1 1 1 1 1 1 1 1 1 1 1 1\nN\n"));
  EXPECT_NE(term.find(" The list is complete: at most 10 standards can be chosen\n"
                      " Do you want to use polynomial fit? (<Y>,N) >"),
            std::string::npos)
      << term;
  EXPECT_NEAR(corrected().at(0), 700.0f, 0.01f);
}

TEST_F(Output, CorrectionThatIsNotPositiveIsNotApplied) {
  // A standard losing 120 % over the file: the polynomial is 0.4 at mid-file and negative at
  // its end, where the reflections keep their intensities; the warning comes once.
  decaying(1, 1000.0f, -1.2f, 9);
  refl(1, 0, 0, 400.0f, 4.0f, 500.0f);
  refl(2, 0, 0, 300.0f, 3.0f, 950.0f);
  refl(3, 0, 0, 200.0f, 2.0f, 1000.0f);
  ASSERT_TRUE(run("N\n2 0.01\nN\nN\n\n\n"));
  auto v = corrected();
  ASSERT_EQ(v.size(), 3u);
  EXPECT_NEAR(v[0], 1000.0f, 0.1f);
  EXPECT_EQ(v[1], 300.0f);
  EXPECT_EQ(v[2], 200.0f);
  EXPECT_EQ(count(term, " *** WARNING *** The decay correction is not positive at some exposure times: those "
                        "reflections are not corrected"),
            1);
}

TEST_F(Output, PolynomialWithoutAnyFittedStandardIsFlat) {
  decaying(1, 1000.0f, -0.3f, 5);
  refl(1, 0, 0, 800.0f, 8.0f, 1000.0f);
  ASSERT_TRUE(run("N\nN\n\n\n"));
  EXPECT_EQ(corrected().at(0), 800.0f);
  EXPECT_EQ(term.find("WARNING"), std::string::npos);
}

TEST_F(Output, PsiScanMeasurementsSetAsideAreNotWritten) {
  refl(1, 0, 0, 100.0f, 1.0f, 10.0f);
  refl(2, 0, 0, 200.0f, 2.0f, 20.0f);  // set aside
  refl(2, 0, 0, 210.0f, 2.0f, 30.0f);  // set aside
  refl(3, 0, 0, 300.0f, 3.0f, 40.0f);  // copied in debug mode
  refl(4, 0, 0, 400.0f, 4.0f, 50.0f);
  LCM.IPSI[1] = 1;
  LCM.IPSI[2] = 1;
  LCM.IPSI[3] = -2;
  ASSERT_TRUE(run("", 3));
  auto r = records(3);
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(real(r[0][0]), 1.0f);
  EXPECT_EQ(real(r[1][0]), 3.0f);
  EXPECT_EQ(real(r[2][0]), 4.0f);
  // Serial numbers of histogram 3: the first is 300001, record 1; the count is of the
  // records written.
  EXPECT_EQ(iser, 300003);
  EXPECT_EQ(rec("HST  3 NREF "), "    3");
  EXPECT_FALSE(test::exists("T.S01"));
  EXPECT_NE(term.find(" There were     5 reflections read"), std::string::npos);
}

TEST_F(Output, ExitAtThePlotQuestionStopsTheRun) {
  decaying(1, 1000.0f, -0.1f, 3);
  refl(1, 0, 0, 800.0f, 8.0f, 100.0f);
  ASSERT_FALSE(run("N\nx\n"));
  EXPECT_EQ(stoptext, "DIFCON terminated");
  EXPECT_FALSE(test::exists("T.S01"));
  EXPECT_EQ(rec("HST  1 NREF "), "<missing>");
}

TEST_F(Output, NothingWrittenGivesARatioOfZero) {
  ASSERT_TRUE(run(""));
  EXPECT_NE(term.find(" <sigma(I)>/<I> =  0.000"), std::string::npos) << term;
  EXPECT_EQ(rec("HST  1 NREF "), "    0");
}

}  // namespace
}  // namespace kvel
