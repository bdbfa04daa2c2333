#include "difcon/output.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "difcon/decay.hpp"
#include "difcon/difcon.hpp"
#include "difcon/lcm.hpp"
#include "difcon/psiscan.hpp"
#include "difcon/stdplot.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/answers.hpp"
#include "store/isam.hpp"
#include "store/listing.hpp"
#include "store/reflections.hpp"

namespace kvel {

namespace {

// Word 5 of every record DIFCON writes: a fixed integer the record layout prescribes for
// this program's records; nothing in this system reads it back.
constexpr int DIFCONWORD5 = 11211;

// The run's units: the listing gets its copy of a report only when it is not the terminal.
struct Units {
  int iuexp;
  int iterm;
  int ilist;
  bool listing() const { return ilist != iterm; }
};

// Writes a line on the terminal and, when the listing is not the terminal, on the listing.
void report(const Units& u, const std::string& line) {
  writeline(u.iterm, line);
  if (!u.listing()) return;
  lncount(u.ilist, 1);
  writeline(u.ilist, line);
}

// A reflection file that could not be written: the new file is given up, and the run stops
// with the histogram's old reflection file and count as they were.
[[noreturn]] void keptrefs(int iterm, int ihst) {
  droprefs();
  fmtwrite(iterm, "(A,I0,A)", " The old reflection file and count of histogram ", ihst, " are left as they were");
  stop("DIFCON aborted");
}

std::string yesno(std::string_view prompt, std::string_view preset) {
  std::string ans(preset);
  redtrmc(prompt, 0, ans);
  upcase(ans);
  return ans;
}

// The 1-based tables of LCM: STDI(m,s) and STDT(m,s), measurement m of standard s (column
// NSTD + 1 the curve), and the per-standard values NMEAS(s) and STDAVG(s).
float& STDI(int m, int s) { return LCM.STDI[s - 1][m - 1]; }
float& STDT(int m, int s) { return LCM.STDT[s - 1][m - 1]; }
int NMEAS(int s) { return LCM.NMEAS[s - 1]; }
float STDAVG(int s) { return LCM.STDAVG[s - 1]; }

// The drift polynomials of the standards.
struct Fits {
  // STDCOF(j,s): coefficient j of standard s's normalised polynomial (1 = 1, 2-20 the
  // others), j = 21 its unnormalised constant term.
  std::array<std::array<float, 21>, LCM_MAXSTD> cof{};
  int maxterm = 0;  // the largest number of terms of any fit
  float STDCOF(int j, int s) const { return cof[s - 1][j - 1]; }
};

// The vertical range of the standards plot, widened by the normalised intensities.
struct PlotRange {
  float ymin = 0.95f;
  float ymax = 1.05f;
};

// The standards chosen, in the order given; one given twice counts twice.
struct Chosen {
  int nuse = 0;
  std::array<int, LCM_MAXSTD> isel{};
  int ISEL(int k) const { return isel[k - 1]; }
};

// The decay correction: off when no standard was chosen; else linear interpolation on the
// curve of ncurve points in column NSTD + 1 of STDI and STDT, or the composite polynomial.
struct Correction {
  bool on = false;
  bool polynomial = false;
  std::array<float, 20> cmpcof{};
  int maxterm = 0;
  int ncurve = 0;
};

// 1. The counts of reflections and standards read.
void reportcounts(const Units& u, int nref, int nstd) {
  fmtwrite(u.iterm, "(A,I5,A)", " There were ", nref, " reflections read");
  fmtwrite(u.iterm, "(A,I5,A)", " There were ", nstd, " standard reflections used");
  if (u.listing()) {
    lncount(u.ilist, 3);
    fmtwrite(u.ilist, "(/I5,A)", nref, " reflections read");
    fmtwrite(u.ilist, "(I5,A)", nstd, " standards used");
  }
}

// 3.2-3.5 for standard s: its indices, its measurements when asked for, and its statistics.
void standardstats(const Units& u, int s, bool list) {
  const int n = NMEAS(s);
  std::array<int, 3> hkl{};
  unpack(LCM.STDHKL[s - 1], hkl);
  fmtwrite(u.iterm, "(/,A,I2,A,3I5)", " Standard no. ", s, " is ", hkl);
  if (u.listing()) {
    lncount(u.ilist, 1);
    fmtwrite(u.ilist, "(/,A,I2,A,3I5)", " Standard no.", s, " is ", hkl);
  }
  if (list) {
    std::vector<FOut> pairs;
    for (int j = 1; j <= n; ++j) {
      fdetail::add(pairs, STDI(j, s));
      fdetail::add(pairs, STDT(j, s));
    }
    fmtwriterecords(u.iterm, fmtrecords("(5(\"  Intens   Time \"),/,(5(F8.1,F8.0)))", pairs));
  }
  float& avg = LCM.STDAVG[s - 1];
  const float sumw = LCM.STDSUMW[s - 1];
  const float sumi = LCM.STDSUMI[s - 1];
  avg = LCM.STDSUMWI[s - 1] / sumw;
  float d1 = 0.0f, d2 = 0.0f;
  for (int j = 1; j <= n; ++j) {
    d1 += std::fabs(STDI(j, s) - avg);
    d2 += (STDI(j, s) - avg) * (STDI(j, s) - avg);
  }
  const float fn = static_cast<float>(n);
  float r1 = std::sqrt(1.0f / sumw) / avg;
  LCM.STDMAD[s - 1] = d1 / sumi;
  LCM.STDRMS[s - 1] = std::sqrt(d2 / fn) / avg;
  // Rounding can take <I**2> - <I>**2 of an unchanging standard just below 0.
  float r2 = std::sqrt(std::max(0.0f, LCM.STDSUMI2[s - 1] / fn - (sumi / fn) * (sumi / fn))) / avg;
  const std::array<std::string, 6> stats{
      fmt("(A,I4,A)", " It was measured ", n, " times"),
      fmt("(A,F18.2)", " Avg(i) = <WI>/<W> is ", avg),
      fmt("(A,F18.4)", " Sigma(I)/Avg(I) =    ", r1),
      fmt("(A,F16.4)", " <abs(del(I))>/Avg(I) = ", LCM.STDMAD[s - 1]),
      fmt("(A,F16.4)", " rms(del(I))/Avg(I) =   ", LCM.STDRMS[s - 1]),
      fmt("(A,F12.4)", " Sqrt(<I**2>-<I>**2)/<I> is ", r2)};
  for (const auto& line : stats) writeline(u.iterm, line);
  if (u.listing()) {
    lncount(u.ilist, 6);
    fmtwrite(u.ilist, "(A,I4,A)", " It was measured ", n, " times");
    fmtwrite(u.ilist, "(A,F18.2)", " Avg(I) = <WI>/<W> is ", avg);
    for (int i = 2; i < 6; ++i) writeline(u.ilist, stats[i]);
  }
}

// 3.6 for standard s: its drift polynomial. m, the number of terms, and ask are handed from
// one fit to the next.
void driftpolynomial(const Units& u, int s, float etime, Fits& fits, int& m, int& ask) {
  const int n = NMEAS(s);
  auto& cof = fits.cof[s - 1];
  if (n < 7) {
    // Too few measurements for a fit: a flat polynomial at the standard's mean. The term
    // count of the other standards is left as it is.
    cof.fill(0.0f);
    cof[0] = 1.0f;
    cof[20] = STDAVG(s);
    return;
  }
  lspoly(u.ilist, u.iterm, n, LCM.STDT[s - 1], LCM.STDI[s - 1], cof, m, etime, ask);
  ask = 0;
  fits.maxterm = std::max(fits.maxterm, m);
  float q = 0.0f;
  for (int j = 1; j <= n; ++j) {
    float p = 0.0f;
    eval(cof, STDT(j, s), p, m, etime);
    q += (1.0f - p) * (1.0f - p);
  }
  q = std::sqrt(q / static_cast<float>(n));
  report(u, fmt("(A,F21.4)", " rms(del(I))/<I> = ", q));
}

// 3. Statistics and drift polynomial of each standard.
Fits fitstandards(const Units& u, float etime) {
  const bool list = yesno("Do you wish to list the standard reflection data? (Y,<N>)", "N") == "Y";
  Fits fits;
  int m = 0;
  int ask = 1;
  LCM.MAXMEAS = 0;
  for (int s = 1; s <= LCM.NSTD; ++s) {
    LCM.MAXMEAS = std::max(LCM.MAXMEAS, NMEAS(s));
    standardstats(u, s, list);
    driftpolynomial(u, s, etime, fits, m, ask);
  }
  return fits;
}

// 4. The composite of all standards in column NSTD + 1, each standard normalised (in place)
// by its weighted mean.
void compositecurve(PlotRange& range) {
  const int c = LCM.NSTD + 1;
  for (int mm = 1; mm <= LCM.MAXMEAS; ++mm) {
    float& ci = STDI(mm, c);
    float& ct = STDT(mm, c);
    ci = 0.0f;
    ct = 0.0f;
    int count = 0;
    for (int s = 1; s <= LCM.NSTD; ++s) {
      if (NMEAS(s) < mm) continue;
      float& v = STDI(mm, s);
      v /= STDAVG(s);
      ci += v;
      ct += STDT(mm, s);
      range.ymax = std::max(range.ymax, v);
      range.ymin = std::min(range.ymin, v);
      ++count;
    }
    if (count > 0) {
      ci /= static_cast<float>(count);
      ct /= static_cast<float>(count);
    }
  }
}

// 5. The plot of the standards, when asked for; the answer "X" ends the run. True when the
// standards were plotted.
bool plotstandards(std::string_view stem, std::string_view cadfil, const PlotRange& range, float etime) {
  const std::string plot = yesno("Plot the standards? (<N>/Y/X=EXIT)", "Y");
  if (plot == "X") stopok("DIFCON terminated");
  if (plot != "Y") return false;
  strtgr(stem);
  cad4dplt(0, cadfil, range.ymin, range.ymax, etime);
  return true;
}

// 6. The standards to use: all, or the numbers typed.
Chosen choosestandards(const Units& u) {
  const int nstd = LCM.NSTD;
  Chosen ch;
  if (yesno("Use all of the standards? (<Y>,N)", "Y") != "N") {
    ch.nuse = nstd;
    for (int s = 1; s <= nstd; ++s) ch.isel[s - 1] = s;
    return ch;
  }
  fmtwrite(u.iterm, "(A)", " Which ones do you wish to use? ");
  int flag = 0;
  for (;;) {
    if (ch.nuse == LCM_MAXSTD) {
      fmtwrite(u.iterm, "(A,I3,A)", " The list is complete: at most", LCM_MAXSTD, " standards can be chosen");
      break;
    }
    ++ch.nuse;
    int v = 0;
    redtrmi(fmt("(A,I3,A)", "Standard no.", ch.nuse, " is? (0 to terminate list)"), flag, v);
    flag = 1;
    if (v > nstd) {
      --ch.nuse;
      fmtwrite(u.iterm, "(A,I4,A)", " There are only ", nstd, " standards");
      flag = 0;
      continue;
    }
    if (v <= 0) {
      --ch.nuse;
      break;
    }
    ch.isel[ch.nuse - 1] = v;
  }
  return ch;
}

// 7, linear: the curve is, at each index, the mean of the chosen standards measured that often.
void linearcurve(const Chosen& ch, Correction& corr) {
  const int c = LCM.NSTD + 1;
  corr.ncurve = 0;
  for (int k = 1; k <= ch.nuse; ++k) corr.ncurve = std::max(corr.ncurve, NMEAS(ch.ISEL(k)));
  for (int mm = 1; mm <= corr.ncurve; ++mm) {
    float si = 0.0f, st = 0.0f;
    int count = 0;
    for (int k = 1; k <= ch.nuse; ++k) {
      const int s = ch.ISEL(k);
      if (NMEAS(s) < mm) continue;
      si += STDI(mm, s);
      st += STDT(mm, s);
      ++count;
    }
    STDI(mm, c) = si / static_cast<float>(count);
    STDT(mm, c) = st / static_cast<float>(count);
  }
}

// 7, polynomial: the composite polynomial is the mean of the chosen standards' polynomials;
// the curve follows it at the times of the chosen standard measured most often. The
// standards and the plot range are scaled by the chosen standards' mean constant term.
void polynomialcurve(const Chosen& ch, const Fits& fits, float etime, PlotRange& range, Correction& corr) {
  const int c = LCM.NSTD + 1;
  const float nuse = static_cast<float>(ch.nuse);
  // With no fitted standard the composite is the flat polynomial 1.
  corr.maxterm = std::max(fits.maxterm, 1);
  for (int j = 1; j <= corr.maxterm; ++j) {
    float s = 0.0f;
    for (int k = 1; k <= ch.nuse; ++k) s += fits.STDCOF(j, ch.ISEL(k));
    corr.cmpcof[j - 1] = s / nuse;
  }
  float stdscl = 0.0f;
  for (int k = 1; k <= ch.nuse; ++k) stdscl += fits.STDCOF(21, ch.ISEL(k)) / (nuse * STDAVG(ch.ISEL(k)));
  if (!(stdscl > 0.0f) || !std::isfinite(stdscl)) stdscl = 1.0f;
  int sx = ch.ISEL(1);
  for (int k = 2; k <= ch.nuse; ++k)
    if (NMEAS(ch.ISEL(k)) > NMEAS(sx)) sx = ch.ISEL(k);
  corr.ncurve = NMEAS(sx);
  for (int mm = 1; mm <= corr.ncurve; ++mm) {
    const float x = STDT(mm, sx);
    eval(corr.cmpcof, x, STDI(mm, c), corr.maxterm, etime);
    STDT(mm, c) = x;
  }
  for (int s = 1; s <= LCM.NSTD; ++s)
    for (int mm = 1; mm <= NMEAS(s); ++mm) STDI(mm, s) /= stdscl;
  range.ymax /= stdscl;
  range.ymin /= stdscl;
}

// 7. The kind of correction and its curve in column NSTD + 1, which replaces the composite.
Correction correctioncurve(const Units& u, const Chosen& ch, const Fits& fits, float etime, PlotRange& range) {
  Correction corr;
  corr.on = true;
  corr.polynomial = yesno("Do you want to use polynomial fit? (<Y>,N)", "Y") != "N";
  if (corr.polynomial) {
    fmtwrite(u.iterm, "(A)", " Data will be corrected with the polynomial fit");
    polynomialcurve(ch, fits, etime, range, corr);
  } else {
    fmtwrite(u.iterm, "(A)", " Data will be corrected by linear interpolation between standards");
    linearcurve(ch, corr);
  }
  LCM.MAXMEAS = corr.ncurve;
  return corr;
}

// The decay correction at time t: linear interpolation on the curve, or the composite
// polynomial.
class DecayFactor {
 public:
  DecayFactor(const Units& u, const Correction& corr, float etime) : u_(u), corr_(corr), etime_(etime) {}

  // The factor for a reflection at time t; 1 without a correction, and where the curve is
  // not positive (with a warning, once).
  float at(float t) {
    if (!corr_.on) return 1.0f;
    const float value = corr_.polynomial ? polynomial(t) : interpolated(t);
    if (value > 0.0f) return 1.0f / value;
    if (!warned_) {
      warned_ = true;
      report(u_, " *** WARNING *** The decay correction is not positive at some exposure times: those reflections "
                 "are not corrected");
    }
    return 1.0f;
  }

 private:
  float polynomial(float t) const {
    float value = 0.0f;
    eval(corr_.cmpcof, t, value, corr_.maxterm, etime_);
    return value;
  }
  float interpolated(float t) {
    const int c = LCM.NSTD + 1;
    if (corr_.ncurve < 2) return STDI(1, c);
    // The reflections come in the order they were measured, so the search goes on from the
    // interval of the one before and never moves back; before the first or after the last
    // point the end interval is extended.
    while (j_ < corr_.ncurve && STDT(j_, c) <= t) ++j_;
    const float width = STDT(j_, c) - STDT(j_ - 1, c);
    // No interval to interpolate in: the flat value of its two ends.
    if (width == 0.0f) return 0.5f * (STDI(j_ - 1, c) + STDI(j_, c));
    const float f = (t - STDT(j_ - 1, c)) / width;
    return (1.0f - f) * STDI(j_ - 1, c) + f * STDI(j_, c);
  }

  const Units& u_;
  const Correction& corr_;
  float etime_;
  bool warned_ = false;
  int j_ = 2;  // the curve interval in use, from point j - 1 to point j; the first is 2
};

// The sums of the corrected intensities and their standard deviations.
struct Sums {
  float sumci = 0.0f;
  float sumcs = 0.0f;
};

// 10. The reflections not set aside by the psi-scan search, corrected for decay, into the
// histogram's new reflection file; iser counts the serial numbers.
Sums writereflections(const Units& u, int ihst, int nref, float lambda, const Correction& corr, float etime,
                      int& iser) {
  using namespace refword;
  const int mask = hextoint(" 3FFFFFF");
  DecayFactor decay(u, corr, etime);
  Sums sums;
  RefRecord rec;  // words not set below stay 0.0
  rec[INT4] = 0;
  rec[INT5] = DIFCONWORD5;
  rec[LAMBDA] = lambda;
  for (int n = 1; n <= nref; ++n) {
    if (LCM.IPSI[n - 1] > 0) continue;
    std::array<int, 3> hkl{};
    unpack(LCM.REFHKL[n - 1], hkl);
    const float t = LCM.REFT[n - 1];
    const float factor = decay.at(t);
    const float cori = LCM.REFI[n - 1] * factor;
    const float corsig = LCM.REFSIG[n - 1] * factor;
    sums.sumci += std::fabs(cori);
    sums.sumcs += corsig;
    ++iser;
    rec[H] = static_cast<float>(hkl[0]);
    rec[K] = static_cast<float>(hkl[1]);
    rec[L] = static_cast<float>(hkl[2]);
    rec[PSI] = LCM.REFPSI[n - 1];
    rec[INTENSITY] = cori;
    rec[TIME] = t;
    rec[SIGMA] = corsig;
    // The new file is a .S<hh> file whatever markers the histogram has until it is in place.
    if (int ios = wrtrefs(u.iuexp, iser, mask, rec, 1, 'S'); ios != 0) {
      fmtwrite(u.iterm, "(A,I0,A)", " *** ERROR - Reflection ", iser % 100000,
               " could not be written to the reflection file " + refsfile() + ": " + ioreason(ios));
      keptrefs(u.iterm, ihst);
    }
  }
  return sums;
}

// 11. The new reflection file takes the old one's place whole, and then the count of the
// reflections written.
void finishrefs(const Units& u, int ihst, int iser) {
  const int nwritten = iser % 100000;
  if (int ios = endrefs(u.iuexp); ios != 0) {
    fmtwrite(u.iterm, "(A)", " *** ERROR - The reflection file " + refsfile() + " could not be completed: " + ioreason(ios));
    keptrefs(u.iterm, ihst);
  }
  sxhstref(u.iuexp, ihst, nwritten);
}

// 12. The overall ratio of sigma to intensity (0 when nothing was written).
void reportratio(const Units& u, const Sums& sums) {
  const float ratio = sums.sumci > 0.0f ? sums.sumcs / sums.sumci : 0.0f;
  report(u, fmt("(A,F6.3)", " <sigma(I)>/<I> = ", ratio));
}

}  // namespace

void cad4out(int iuexp, int iterm, int ilist, int ihst, std::string_view expfile, int lstem,
             std::string_view cadfil, float etime, float lambda, int nref, int& iser) {
  const std::string stem(expfile.substr(0, std::clamp<int>(lstem, 0, static_cast<int>(expfile.size()))));
  const Units u{iuexp, iterm, ilist};
  reportcounts(u, nref, LCM.NSTD);                          // 1
  Correction corr;
  if (LCM.NSTD > 0) {                                       // 2: no standards, no correction
    const Fits fits = fitstandards(u, etime);                     // 3
    PlotRange range;
    compositecurve(range);                                  // 4
    const bool plotted = plotstandards(stem, cadfil, range, etime);  // 5
    const Chosen chosen = choosestandards(u);               // 6
    if (chosen.nuse > 0) {
      corr = correctioncurve(u, chosen, fits, etime, range);  // 7
      if (plotted) cad4dplt(1, cadfil, range.ymin, range.ymax, etime);  // 8
    }
  }
  psiscndta(iuexp, iterm, ilist, ihst, nref, stem);         // 9
  const Sums sums = writereflections(u, ihst, nref, lambda, corr, etime, iser);  // 10
  finishrefs(u, ihst, iser);                                // 11
  reportratio(u, sums);                                     // 12
}

}  // namespace kvel
