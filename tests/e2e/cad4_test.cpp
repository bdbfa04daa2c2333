// The CAD-4 data path end to end through its test driver: a synthetic CAD-4 file of known
// crystal, intensities and decay is read, its standards fitted or interpolated, a psi scan
// copied, and the reflection file written; the corrected intensities are checked against the
// true ones, the dialogue against its order, typed ahead and answered one a line, and the
// ways the run stops.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kEnded = "STOP Data driver ended statement executed\n";

std::string fmt5(int n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 5 ? 5 - s.size() : 0, ' ') + s;
}

// The prompts of TEXT in the order given, each after the one before; returns the first missing.
std::string inorder(const std::string& text, const std::vector<std::string>& prompts) {
  std::size_t at = 0;
  for (const auto& p : prompts) {
    std::size_t f = text.find(p, at);
    if (f == std::string::npos) return p;
    at = f + p.size();
  }
  return "";
}

struct Refl {
  float h, k, l;
  std::uint32_t w4, w5;
  float psi, lambda, i, t, sig;
  int zeros;  // words that should be 0 and are not
};

std::vector<Refl> reflections(const std::string& file) {
  std::string b = readfile(file);
  EXPECT_EQ(b.size() % 144, 0u) << "36 words a record";
  std::vector<Refl> v;
  for (std::size_t off = 0; off + 144 <= b.size(); off += 144) {
    std::uint32_t w[36];
    std::memcpy(w, b.data() + off, 144);
    auto f = [&](int i) {
      float x;
      std::memcpy(&x, &w[i - 1], 4);
      return x;
    };
    Refl r{f(1), f(2), f(3), w[3], w[4], f(6), f(8), f(21), f(23), f(24), 0};
    for (int i = 1; i <= 36; ++i)
      if ((i == 7 || (i >= 9 && i <= 20) || i == 22 || i >= 25) && w[i - 1] != 0) ++r.zeros;
    v.push_back(r);
  }
  return v;
}

// An experiment of one phase with an instrument set whose attenuator record gives factor 2 =
// 15 at the wavelength of the file, and histogram 1 pointing at the CAD-4 file.
void experiment(const std::string& sg = "P 21/c") {
  writeexp("T.EXP", {{"     VERSION", "    6"},
                     {"      DESCR ", "  CAD-4 data path test"},
                     {"CRS1  SG SYM", "  " + sg},
                     {"HST  1  HFIL", "  T.CAD"},
                     {"INST 1ATTN 1", " 0.71073 1.00000 15.0000 1.00000 1.00000 1.00000 1.00000"},
                     {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
}

Cad4Options options() {
  Cad4Options o;
  o.ndata = 150;
  o.runs = 2;
  o.psilen = 36;
  o.psiat = 60;
  o.decay = {1.0, -0.03, 0.0};
  return o;
}

RunResult convert(const std::string& answers) { return run(program("drv_difcon_data"), {"T"}, answers); }

// Answers one a line: factors kept, no listing of standards, two terms and the criterion,
// the search, no plot, all standards, the polynomial, no psi plot, scan 1 copied whole.
const std::string kPolynomialOneALine = "/\nN\n2\n0.01\nY\nN\nY\nY\nN\n1\nY\nY\nY\n";

TEST(Cad4Data, PolynomialCorrectionRestoresTheTrueIntensities) {
  ScratchDir dir("cad4poly");
  experiment();
  Cad4Options o = options();
  o.seed = 11;  // counting noise
  Cad4File f = cad4gen(o);
  writecad4("T.CAD", f);
  RunResult r = convert(kPolynomialOneALine);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.err, kEnded) << r.out;

  // The dialogue in its order.
  EXPECT_EQ(inorder(r.out, {" First record: 21     1SYNTHETIC CRYSTAL RUN 1", " Attenuator coefs. are",
                            "  1.0000 15.0000  1.0000  1.0000  1.0000  1.0000", " Enter ATNCOF(1) >",
                            "  Lattice constants are", " There were   186 reflections read",
                            " There were     3 standard reflections used",
                            " Do you wish to list the standard reflection data? (Y,<N>) >", " Standard no.  1 is     2    0    0",
                            " Fitting of standards to a polynomial", " Enter the initial number of terms (2-20), M >",
                            " Enter the convergence criterion, C >",
                            " Do you want to search for \"best\" number of terms (<Y>/N)? >",
                            " Standard no.  2 is     0    3    1", " Standard no.  3 is     1    1   -4",
                            " Plot the standards? (<N>/Y/X=EXIT) >", " Use all of the standards? (<Y>,N) >",
                            " Do you want to use polynomial fit? (<Y>,N) >",
                            " Data will be corrected with the polynomial fit", " Scan no. 1 for hkl   3  1  2",
                            " Do you wish to copy them to the .EXP file? (<Y>,N) >", " <sigma(I)>/<I> = "}),
            "")
      << r.out;
  EXPECT_EQ(count(r.out, "Save this orientation"), 0u);

  // Every data reflection but the psi scan, in file order, corrected for the decay: back at
  // its true intensity within its counting precision.
  std::vector<Cad4Meas> data = f.of(Cad4Meas::Data);
  std::vector<Refl> refl = reflections("T.S01");
  ASSERT_EQ(refl.size(), data.size());
  double sumz = 0, sumz2 = 0, worst = 0;
  for (std::size_t n = 0; n < data.size(); ++n) {
    const Cad4Meas& m = data[n];
    const Refl& w = refl[n];
    SCOPED_TRACE(m.rec1);
    EXPECT_EQ(w.h, static_cast<float>(m.h));
    EXPECT_EQ(w.k, static_cast<float>(m.k));
    EXPECT_EQ(w.l, static_cast<float>(m.l));
    EXPECT_EQ(w.w4, 0u);
    EXPECT_EQ(w.w5, 11211u);
    EXPECT_EQ(w.lambda, 0.71073f);
    EXPECT_EQ(w.t, static_cast<float>(m.time));
    EXPECT_EQ(w.zeros, 0);
    // The sigma is the counting sigma scaled by the same factor as the intensity.
    double factor = w.i / cad4net(m, 1.0, 15.0);
    EXPECT_NEAR(w.sig, cad4sigma(m, 1.0, 15.0) * factor, 1e-4 * w.sig);
    EXPECT_NEAR(factor, 1.0 / m.decay, 0.01);
    double z = (w.i - m.itrue) / w.sig;
    sumz += z;
    sumz2 += z * z;
    worst = std::max(worst, std::fabs(z));
  }
  const double n = static_cast<double>(data.size());
  EXPECT_LT(std::fabs(sumz / n), 0.3) << "no systematic deviation";
  EXPECT_GT(sumz2 / n, 0.6);
  EXPECT_LT(sumz2 / n, 1.5);
  EXPECT_LT(worst, 4.5);

  auto recs = live("T.EXP");
  EXPECT_EQ(recs["HST  1 NREF "], fmt5(static_cast<int>(data.size())));
  EXPECT_EQ(recs["HST  1 NPSIS"], "    1");
  EXPECT_EQ(recs["HST  1 NPSI1"], "   36    3    1    2");
  EXPECT_EQ(recs["HST  1PSIINT"], "  10.00000    9");
  EXPECT_EQ(recs["CRS1  ANGLES"], "  90.00000 104.50004  90.00000");
  EXPECT_EQ(recs["HST  1O-PHI "], "    30.000");
  EXPECT_EQ(recs["HST  1  HFIL"], "  T.CAD");
  // The passes of the fit are on the listing.
  std::string list = readfile("T.LST");
  EXPECT_EQ(count(list, " Polynomial, evaluated at standard reflections"),
            count(r.out, " Sum of the squares of the residuals ="));
  EXPECT_GT(count(list, " Polynomial, evaluated at standard reflections"), 3u);
  EXPECT_NE(list.find("  186 reflections read"), std::string::npos);
}

// The same answers for the linear path, one a line and typed ahead where the questions take
// it: the factors, M with C, the standard list and the end of the psi copy.
const std::string kLinearOneALine = "/\nN\n2\n0.01\nN\nN\nN\n1\n3\n0\nN\nN\n1\nY\nY\nY\n";
const std::string kLinearTypedAhead = "/\nN\n2 0.01\nN\nN\nN\n1 3 0\nN\nN\n1\nY\nY Y\n";

TEST(Cad4Data, LinearCorrectionTypedAheadOrOneALine) {
  Cad4Options o = options();
  Cad4File f = cad4gen(o);  // exact counts
  std::string bytes[2], exp[2], out[2];
  for (int i = 0; i < 2; ++i) {
    ScratchDir dir(i == 0 ? "cad4lin1" : "cad4lin2");
    experiment();
    writecad4("T.CAD", f);
    RunResult r = convert(i == 0 ? kLinearOneALine : kLinearTypedAhead);
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_EQ(r.err, kEnded) << r.out;
    bytes[i] = readfile("T.S01");
    exp[i] = readfile("T.EXP");
    out[i] = r.out;
    if (i > 0) continue;

    // Standards 1 and 3 chosen. Each standard's curve value is its intensity over its
    // weighted mean; the correction therefore brings every reflection to K times its true
    // intensity, K = 1/mean(I0_s/<I>_s) over the chosen standards.
    double inv = 0;
    for (int s : {0, 2}) {
      double swi = 0, sw = 0;
      for (const auto& m : f.of(Cad4Meas::Standard)) {
        if (m.h != o.standards[static_cast<std::size_t>(s)][0] || m.k != o.standards[static_cast<std::size_t>(s)][1])
          continue;
        double i0 = cad4net(m, 1.0, 15.0), w = 1.0 / std::pow(cad4sigma(m, 1.0, 15.0), 2);
        swi += i0 * w;
        sw += w;
      }
      inv += o.stdint[static_cast<std::size_t>(s)] / (swi / sw) / 2.0;
    }
    // About the mean decay over the file, D going from 1 to 0.83.
    const double k = 1.0 / inv;
    EXPECT_GT(k, 0.88);
    EXPECT_LT(k, 0.94);
    std::vector<Cad4Meas> data = f.of(Cad4Meas::Data);
    std::vector<Refl> refl = reflections("T.S01");
    ASSERT_EQ(refl.size(), data.size());
    for (std::size_t n = 0; n < data.size(); ++n) {
      const Cad4Meas& m = data[n];
      double round = 0.5 * (m.npi < 0 ? 15.0 : 1.0) / std::abs(m.npi);
      EXPECT_NEAR(refl[n].i, k * m.itrue, 3e-4 * m.itrue + round) << m.rec1;
    }
  }
  EXPECT_EQ(bytes[0], bytes[1]);
  EXPECT_EQ(exp[0], exp[1]);
  // Typed ahead, the questions answered from the line were not asked.
  EXPECT_NE(out[0].find(" Enter the convergence criterion, C >"), std::string::npos);
  EXPECT_EQ(out[1].find(" Enter the convergence criterion, C >"), std::string::npos);
  EXPECT_EQ(count(out[0], "is? (0 to terminate list) >"), 3u);
  EXPECT_EQ(count(out[1], "is? (0 to terminate list) >"), 1u);
  EXPECT_NE(out[1].find(" Data will be corrected by linear interpolation between standards"), std::string::npos);
}

TEST(Cad4Data, StandardsPlottedAsPostScript) {
  // Screen option Z: both standards plots and the psi plot go to one PostScript file.
  ScratchDir dir("cad4plot");
  experiment();
  writecad4("T.CAD", cad4gen(options()));
  RunResult r = convert("/\nN\n2 0.01\nN\nY\nZ Y B\nY\nY\nY\n1\nY\nY Y\n");
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.err, kEnded) << r.out;
  std::string ps = readfile("T.PS");
  EXPECT_EQ(count(ps, "%%Page:"), 3u);
  EXPECT_NE(ps.find("Standard reflections plot"), std::string::npos);
  RunResult gs = run("/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "T.PS"}, "");
  EXPECT_EQ(gs.status, 0) << gs.err;
}

TEST(Cad4Data, ExitAtThePlotQuestion) {
  ScratchDir dir("cad4exit");
  experiment();
  writecad4("T.CAD", cad4gen(options()));
  RunResult r = convert("/\nN\n2 0.01\nN\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "STOP DIFCON terminated statement executed\n");
  EXPECT_FALSE(exists("T.S01"));
  auto recs = live("T.EXP");
  EXPECT_EQ(recs.count("HST  1 NREF "), 0u);
  // What the reader wrote stays.
  EXPECT_EQ(recs.count("CRS1  ABC   "), 1u);
}

TEST(Cad4Data, FileDialogueWhenTheRecordedFileIsGone) {
  // The histogram's file is gone: the name is asked for, the first record shown, "N" asks
  // again and "Q" at the confirmation stops the run.
  ScratchDir dir("cad4open");
  experiment();
  writecad4("OTHER.CAD", cad4gen(options()));
  RunResult r = convert("OTHER.CAD\nN\nOTHER.CAD\nQ\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
  const std::string ask = " Enter single crystal data file name (<?>,$,QUIT)\n   >";
  const std::string first = " First record: 21     1SYNTHETIC CRYSTAL RUN 1";
  const std::string confirm = " Is this the correct file (<Y>/N/Q)? >";
  EXPECT_EQ(inorder(r.out, {" ***** File T.CAD does not exist *****\n", ask, first, confirm, ask, first, confirm}), "")
      << r.out;
  EXPECT_EQ(count(r.out, ask), 2u);
}

// A CAD-4 file that is an endless line (/dev/zero), or that holds a line longer than any file
// holds, stops the run naming the file and the line, at the first record or inside the data.
TEST(Cad4Data, OverlongLineStopsNamingFileAndLine) {
  {
    ScratchDir dir("cad4long");
    experiment();
    ASSERT_EQ(::symlink("/dev/zero", "ZERO.CAD"), 0);
    RunResult r = convert("ZERO.CAD\n");
    EXPECT_NE(r.out.find(" *** ERROR - Line 1 of ZERO.CAD is longer than 65536 characters\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
  }
  ScratchDir dir("cad4long");
  experiment();
  writecad4("T.CAD", cad4gen(options()));
  std::string text = readfile("T.CAD");
  const std::size_t third = text.find('\n', text.find('\n') + 1) + 1;
  writefile("T.CAD", text.substr(0, third) + std::string(70000, '7') + "\n" + text.substr(third));
  RunResult r = convert(kPolynomialOneALine);
  EXPECT_NE(r.out.find(" *** ERROR - Line 3 of T.CAD is longer than 65536 characters\n"), std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
}

TEST(Cad4Data, RecordsLeftOutAreListedAndABadRecordStops) {
  ScratchDir dir("cad4bad");
  experiment();
  Cad4Options o = options();
  o.malformed = true;
  Cad4File f = cad4gen(o);
  writecad4("T.CAD", f);
  RunResult r = convert(kPolynomialOneALine);
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ(r.err, kEnded) << r.out;
  std::string list = readfile("T.LST");
  for (const auto& m : f.meas) {
    if (m.kind == Cad4Meas::Flagged) { EXPECT_NE(list.find(m.rec1), std::string::npos) << m.rec1; }
    bool out = m.kind == Cad4Meas::Flagged || m.kind == Cad4Meas::Unreadable || m.kind == Cad4Meas::NoCounts;
    EXPECT_EQ(list.find(m.rec2) != std::string::npos, out) << m.rec2;
  }
  // The shifted record was read like any other.
  EXPECT_EQ(reflections("T.S01").size(), f.of(Cad4Meas::Data).size());

  // A type-2 record whose time does not read stops the run, naming the file and record.
  std::string text = f.text;
  std::size_t at = text.find(f.of(Cad4Meas::Data)[4].rec2);
  text[at + 52] = 'x';
  writefile("T.CAD", text);
  r = convert("/\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
  EXPECT_NE(r.out.find(" *** ERROR - Record "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" of the CAD-4 file T.CAD does not fit its layout:"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace kvel::test

namespace kvel::test {
namespace {

// One standard measured 40 times, falling exactly linearly by 10 % over the file; the decay
// polynomial asked with "6 0.01" and with "15 0.01", no search. Each fit keeps its terms,
// ends at 0.9 of the start, and leaves a sum of squares of the rounding of the counts.
TEST(Cad4Data, ManyTermDecayPolynomialsFollowTheLinearDecay) {
  for (int terms : {6, 15}) {
    SCOPED_TRACE(terms);
    ScratchDir dir("cad4terms");
    experiment();
    Cad4Options o;
    o.standards = {{2, 0, 0}};
    o.stdint = {8000.0};
    o.ndata = 390;
    o.stdevery = 10;
    o.decay = {1.0, 0.0, 0.0};
    const double hours = cad4gen(o).etime / 3600.0;
    o.decay = {1.0, -0.1 / hours, 0.0};
    Cad4File f = cad4gen(o);
    ASSERT_EQ(f.nstdrec, 40);
    writecad4("T.CAD", f);
    RunResult r = convert("/\nN\n" + std::to_string(terms) + " 0.01\nN\nN\nY\nY\n");
    ASSERT_EQ(r.err, kEnded) << r.out;
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
    const char* const rescaled = " Sum of the squares of the residuals =";
    const auto sq = r.out.find(rescaled);
    ASSERT_NE(sq, std::string::npos) << r.out;
    const double smsq = std::stod(r.out.substr(sq + std::strlen(rescaled), 15));
    EXPECT_LT(smsq, terms == 6 ? 10.0 : 200.0) << r.out;
    EXPECT_NE(r.out.find(" M =" + std::string(terms < 10 ? "  " : " ") + std::to_string(terms)), std::string::npos);
    const std::string ends = " Polynomial evaluated at 0. and";
    const auto at = r.out.find(ends);
    ASSERT_NE(at, std::string::npos) << r.out;
    const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
    EXPECT_EQ(line.substr(39, 10), "   1.00000") << line;
    // Fifteen terms follow the rounding of the counts too, most at the ends of the range.
    EXPECT_NEAR(std::stod(line.substr(49, 10)), 0.9, terms == 6 ? 5e-4 : 2e-3) << line;
  }
}

// A long set: 1,500 data reflections and three standards measured 151 times each with
// counting noise, drifting by 1 - 0.03 u + 0.0008 u^2 (u in hours) to about 1.44 at the end;
// 16 and 20 terms asked, no search. A REAL polynomial of so many terms in the powers of t/S
// cannot hold the fit, so fewer terms are kept, with the warning, and each standard's end
// value and every corrected intensity follow the true drift.
TEST(Cad4Data, LongSetWithManyTermsKeepsWhatTheRealsHold) {
  Cad4Options o;
  o.ndata = 1500;
  o.stdevery = 10;
  o.decay = {1.0, -0.03, 0.0008};
  o.seed = 5;
  const Cad4File f = cad4gen(o);
  ASSERT_EQ(f.nstdrec, 453);
  const double drift = cad4decay(o, f.etime);
  ASSERT_NEAR(drift, 1.44, 0.01);
  for (int terms : {16, 20}) {
    SCOPED_TRACE(terms);
    ScratchDir dir("cad4long");
    experiment();
    writecad4("T.CAD", f);
    RunResult r = convert("/\nN\n" + std::to_string(terms) + " 0.01\nN\nN\nY\nY\n");
    ASSERT_EQ(r.err, kEnded) << r.out;
    EXPECT_EQ(r.out.find("not positive"), std::string::npos) << r.out;
    const std::string ends = " Polynomial evaluated at 0. and";
    std::size_t at = 0;
    int standards = 0;
    while ((at = r.out.find(ends, at)) != std::string::npos) {
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      EXPECT_EQ(line.substr(39, 10), "   1.00000") << line;
      EXPECT_NEAR(std::stod(line.substr(49, 10)), drift, 0.03 * drift) << line;
      ++standards;
      at += ends.size();
    }
    EXPECT_EQ(standards, 3);
    // The first fit is cut, with the warning; each later one fits at most the count kept
    // before it, and says so when it keeps fewer.
    const std::string keeps = " *** WARNING *** The polynomial keeps";
    ASSERT_GE(count(r.out, keeps), 1u) << r.out;
    const std::size_t w = r.out.find(keeps);
    const int kept = std::stoi(r.out.substr(w + keeps.size(), 3));
    EXPECT_EQ(r.out.substr(w + keeps.size() + 3, 10), " of the " + std::to_string(terms)) << r.out.substr(w, 100);
    EXPECT_LT(kept, terms);
    EXPECT_GE(kept, 3);
    // Every data reflection back at its true intensity within a few per cent.
    const std::vector<Cad4Meas> data = f.of(Cad4Meas::Data);
    const std::vector<Refl> refl = reflections("T.S01");
    ASSERT_EQ(refl.size(), data.size());
    int off = 0;
    for (std::size_t n = 0; n < data.size(); ++n)
      if (std::fabs(refl[n].i / cad4net(data[n], 1.0, 15.0) * data[n].decay - 1.0) > 0.03) ++off;
    EXPECT_EQ(off, 0);
  }
}

}  // namespace
}  // namespace kvel::test
