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
#include "store/utils.hpp"

namespace kvel {

namespace {

// Writes a line on the listing after counting N lines, when the listing is not the terminal.
void listing(int iterm, int ilist, int n, const std::string& line) {
  if (ilist == iterm) return;
  int newpage = 0;
  lncount(ilist, n, newpage);
  writeline(ilist, line);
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

}  // namespace

void cad4out(int IUEXP, int ITERM, int ILIST, int IHST, std::string_view EXPFILE, int LSTEM,
             std::string_view CADFIL, float etime, float LAMBDA, int NREF, int& ISER) {
  const std::string stem(EXPFILE.substr(0, static_cast<std::size_t>(std::clamp<int>(LSTEM, 0, static_cast<int>(EXPFILE.size())))));
  std::array<std::array<float, 21>, LCM_MAXSTD> stdcof{};
  int m = 0;
  int maxterm = 0;
  int ask = 1;
  std::array<float, 20> cmpcof{};
  float stdscl = 1.0f;
  int nuse = 0;
  std::array<int, LCM_MAXSTD> isel{};
  bool polynomial = false;
  // Points of the curve in column NSTD + 1 of STDI and STDT.
  int ncurve = 0;
  const int nstd = LCM.NSTD;
  const int c = nstd + 1;

  // 1. Counts.
  fmtwrite(ITERM, "(A,I5,A)", " There were ", NREF, " reflections read");
  fmtwrite(ITERM, "(A,I5,A)", " There were ", nstd, " standard reflections used");
  if (ILIST != ITERM) {
    int newpage = 0;
    lncount(ILIST, 3, newpage);
    fmtwrite(ILIST, "(/I5,A)", NREF, " reflections read");
    fmtwrite(ILIST, "(I5,A)", nstd, " standards used");
  }
  float ymin = 0.95f;
  float ymax = 1.05f;
  std::string plot = "N";

  if (nstd > 0) {
    // 3. Statistics and drift polynomial of each standard.
    std::string list = yesno("Do you wish to list the standard reflection data? (Y,<N>)", "N");
    LCM.MAXMEAS = 0;
    for (int s = 1; s <= nstd; ++s) {
      const int n = LCM.NMEAS[s - 1];
      LCM.MAXMEAS = std::max(LCM.MAXMEAS, n);
      std::array<int, 3> hkl{};
      unpack(LCM.STDHKL[s - 1], hkl);
      fmtwrite(ITERM, "(/,A,I2,A,3I5)", " Standard no. ", s, " is ", hkl);
      if (ILIST != ITERM) {
        int newpage = 0;
        lncount(ILIST, 1, newpage);
        fmtwrite(ILIST, "(/,A,I2,A,3I5)", " Standard no.", s, " is ", hkl);
      }
      auto& si = LCM.STDI[s - 1];
      auto& st = LCM.STDT[s - 1];
      if (list == "Y") {
        std::vector<FOut> pairs;
        for (int j = 1; j <= n; ++j) {
          fdetail::add(pairs, si[j - 1]);
          fdetail::add(pairs, st[j - 1]);
        }
        fmtwriterecords(ITERM, fmtrecords("(5(\"  Intens   Time \"),/,(5(F8.1,F8.0)))", pairs));
      }
      float& avg = LCM.STDAVG[s - 1];
      const float sumw = LCM.STDSUMW[s - 1];
      const float sumi = LCM.STDSUMI[s - 1];
      avg = LCM.STDSUMWI[s - 1] / sumw;
      float d1 = 0.0f, d2 = 0.0f;
      for (int j = 1; j <= n; ++j) {
        d1 += std::fabs(si[j - 1] - avg);
        d2 += (si[j - 1] - avg) * (si[j - 1] - avg);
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
      for (const auto& line : stats) writeline(ITERM, line);
      if (ILIST != ITERM) {
        int newpage = 0;
        lncount(ILIST, 6, newpage);
        fmtwrite(ILIST, "(A,I4,A)", " It was measured ", n, " times");
        fmtwrite(ILIST, "(A,F18.2)", " Avg(I) = <WI>/<W> is ", avg);
        for (int i = 2; i < 6; ++i) writeline(ILIST, stats[static_cast<std::size_t>(i)]);
      }

      auto& cof = stdcof[static_cast<std::size_t>(s - 1)];
      if (n < 7) {
        // Too few measurements for a fit: a flat polynomial at the standard's mean. The term
        // count of the other standards is left as it is.
        cof.fill(0.0f);
        cof[0] = 1.0f;
        cof[20] = avg;
      } else {
        lspoly(ILIST, ITERM, n, st, si, cof, m, etime, ask);
        ask = 0;
        maxterm = std::max(maxterm, m);
        float q = 0.0f;
        for (int j = 1; j <= n; ++j) {
          float p = 0.0f;
          eval(cof, st[j - 1], p, m, etime);
          q += (1.0f - p) * (1.0f - p);
        }
        q = std::sqrt(q / fn);
        std::string line = fmt("(A,F21.4)", " rms(del(I))/<I> = ", q);
        writeline(ITERM, line);
        listing(ITERM, ILIST, 1, line);
      }
    }

    // 4. Composite of all standards, each normalised by its weighted mean.
    for (int mm = 1; mm <= LCM.MAXMEAS; ++mm) {
      float& ci = LCM.STDI[c - 1][mm - 1];
      float& ct = LCM.STDT[c - 1][mm - 1];
      ci = 0.0f;
      ct = 0.0f;
      int count = 0;
      for (int s = 1; s <= nstd; ++s) {
        if (LCM.NMEAS[s - 1] < mm) continue;
        float& v = LCM.STDI[s - 1][mm - 1];
        v /= LCM.STDAVG[s - 1];
        ci += v;
        ct += LCM.STDT[s - 1][mm - 1];
        ymax = std::max(ymax, v);
        ymin = std::min(ymin, v);
        ++count;
      }
      if (count > 0) {
        ci /= static_cast<float>(count);
        ct /= static_cast<float>(count);
      }
    }
    ncurve = LCM.MAXMEAS;

    // 5. The plot of the standards.
    plot = yesno("Plot the standards? (<N>/Y/X=EXIT)", "Y");
    if (plot == "X") stopok("DIFCON terminated");
    if (plot == "Y") {
      strtgr(stem);
      cad4dplt(0, CADFIL, ymin, ymax, etime);
    }

    // 6. The standards to use.
    std::string all = yesno("Use all of the standards? (<Y>,N)", "Y");
    if (all == "N") {
      fmtwrite(ITERM, "(A)", " Which ones do you wish to use? ");
      int flag = 0;
      for (;;) {
        if (nuse == LCM_MAXSTD) {
          fmtwrite(ITERM, "(A,I3,A)", " The list is complete: at most", LCM_MAXSTD, " standards can be chosen");
          break;
        }
        ++nuse;
        int v = 0;
        redtrmi(fmt("(A,I3,A)", "Standard no.", nuse, " is? (0 to terminate list)"), flag, v);
        flag = 1;
        if (v > nstd) {
          --nuse;
          fmtwrite(ITERM, "(A,I4,A)", " There are only ", nstd, " standards");
          flag = 0;
          continue;
        }
        if (v <= 0) {
          --nuse;
          break;
        }
        isel[static_cast<std::size_t>(nuse - 1)] = v;
      }
    } else {
      nuse = nstd;
      for (int s = 1; s <= nstd; ++s) isel[static_cast<std::size_t>(s - 1)] = s;
    }

    // 7. The kind of correction and its curve.
    if (nuse > 0) {
      polynomial = yesno("Do you want to use polynomial fit? (<Y>,N)", "Y") != "N";
      if (!polynomial) {
        fmtwrite(ITERM, "(A)", " Data will be corrected by linear interpolation between standards");
        // Each point is the mean of the chosen standards measured that often.
        ncurve = 0;
        for (int k = 1; k <= nuse; ++k) ncurve = std::max(ncurve, LCM.NMEAS[isel[static_cast<std::size_t>(k - 1)] - 1]);
        for (int mm = 1; mm <= ncurve; ++mm) {
          float si = 0.0f, st = 0.0f;
          int count = 0;
          for (int k = 1; k <= nuse; ++k) {
            int s = isel[static_cast<std::size_t>(k - 1)];
            if (LCM.NMEAS[s - 1] < mm) continue;
            si += LCM.STDI[s - 1][mm - 1];
            st += LCM.STDT[s - 1][mm - 1];
            ++count;
          }
          LCM.STDI[c - 1][mm - 1] = si / static_cast<float>(count);
          LCM.STDT[c - 1][mm - 1] = st / static_cast<float>(count);
        }
      } else {
        fmtwrite(ITERM, "(A)", " Data will be corrected with the polynomial fit");
        // With no fitted standard the composite is the flat polynomial 1.
        maxterm = std::max(maxterm, 1);
        for (int j = 1; j <= maxterm; ++j) {
          float s = 0.0f;
          for (int k = 1; k <= nuse; ++k) s += stdcof[static_cast<std::size_t>(isel[static_cast<std::size_t>(k - 1)] - 1)][static_cast<std::size_t>(j - 1)];
          cmpcof[static_cast<std::size_t>(j - 1)] = s / static_cast<float>(nuse);
        }
        stdscl = 0.0f;
        for (int k = 1; k <= nuse; ++k) {
          int s = isel[static_cast<std::size_t>(k - 1)];
          stdscl += stdcof[static_cast<std::size_t>(s - 1)][20] / (static_cast<float>(nuse) * LCM.STDAVG[s - 1]);
        }
        if (!(stdscl > 0.0f) || !std::isfinite(stdscl)) stdscl = 1.0f;
        // The curve follows the times of the chosen standard measured most often.
        int sx = isel[0];
        for (int k = 2; k <= nuse; ++k)
          if (LCM.NMEAS[isel[static_cast<std::size_t>(k - 1)] - 1] > LCM.NMEAS[sx - 1]) sx = isel[static_cast<std::size_t>(k - 1)];
        ncurve = LCM.NMEAS[sx - 1];
        for (int mm = 1; mm <= ncurve; ++mm) {
          float x = LCM.STDT[sx - 1][mm - 1];
          eval(cmpcof, x, LCM.STDI[c - 1][mm - 1], maxterm, etime);
          LCM.STDT[c - 1][mm - 1] = x;
        }
        for (int s = 1; s <= nstd; ++s)
          for (int mm = 1; mm <= LCM.NMEAS[s - 1]; ++mm) LCM.STDI[s - 1][mm - 1] /= stdscl;
        ymax /= stdscl;
        ymin /= stdscl;
      }
      LCM.MAXMEAS = ncurve;
      // 8. The plot with the correction curve.
      if (plot == "Y") cad4dplt(1, CADFIL, ymin, ymax, etime);
    }
  }

  // 9. Psi scans.
  psiscndta(IUEXP, ITERM, ILIST, IHST, NREF, stem);

  // 10. The corrected reflections.
  const int mask = hextoint(" 3FFFFFF");
  const RefWord3 zero3{RefWord(0.0f), RefWord(0.0f), RefWord(0.0f)};
  const RefWord z(0.0f);
  float sumci = 0.0f, sumcs = 0.0f;
  float corr = 1.0f;
  int j = 2;
  bool warned = false;
  auto notpositive = [&]() {
    if (warned) return;
    warned = true;
    std::string line =
        " *** WARNING *** The decay correction is not positive at some exposure times: those reflections are not corrected";
    writeline(ITERM, line);
    listing(ITERM, ILIST, 1, line);
  };
  // The new file is a .S<hh> file whatever markers the histogram has until it is in place.
  refskind('S');
  for (int n = 1; n <= NREF; ++n) {
    if (LCM.IPSI[n - 1] > 0) continue;
    std::array<int, 3> hkl{};
    unpack(LCM.REFHKL[n - 1], hkl);
    const float t = LCM.REFT[n - 1];
    if (nuse > 0) {
      float value = 0.0f;
      if (!polynomial) {
        const auto& ci = LCM.STDI[c - 1];
        const auto& ct = LCM.STDT[c - 1];
        if (ncurve < 2) {
          value = ci[0];
        } else {
          while (j < ncurve && ct[j - 1] <= t) ++j;
          float width = ct[j - 1] - ct[j - 2];
          if (width == 0.0f) {
            // No interval to interpolate in: the flat value of its two ends.
            value = 0.5f * (ci[j - 2] + ci[j - 1]);
          } else {
            float f = (t - ct[j - 2]) / width;
            value = (1.0f - f) * ci[j - 2] + f * ci[j - 1];
          }
        }
      } else {
        eval(cmpcof, t, value, maxterm, etime);
      }
      if (value > 0.0f) {
        corr = 1.0f / value;
      } else {
        corr = 1.0f;
        notpositive();
      }
    }
    const float cori = LCM.REFI[n - 1] * corr;
    const float corsig = LCM.REFSIG[n - 1] * corr;
    sumci += std::fabs(cori);
    sumcs += corsig;
    ++ISER;
    const RefWord3 h3{RefWord(static_cast<float>(hkl[0])), RefWord(static_cast<float>(hkl[1])),
                      RefWord(static_cast<float>(hkl[2]))};
    int ios = wrtrefs(IUEXP, ISER, mask, h3, RefWord(0), RefWord(11211), RefWord(LCM.REFPSI[n - 1]), z,
                      RefWord(LAMBDA), z, z, z, z, z, z, z, z, z, z, z, z, RefWord(cori), z, RefWord(t),
                      RefWord(corsig), zero3, zero3, zero3, zero3, 1);
    if (ios != 0) {
      fmtwrite(ITERM, "(A,I0,A)", " *** ERROR - Reflection ", ISER % 100000,
               " could not be written to the reflection file " + refsfile() + ": " + ioreason(ios));
      keptrefs(ITERM, IHST);
    }
  }
  refskind(0);

  // 11. The new reflection file takes the old one's place whole, and then the count of the
  // reflections written.
  const int nwritten = ISER % 100000;
  if (int ios = endrefs(IUEXP); ios != 0) {
    fmtwrite(ITERM, "(A)", " *** ERROR - The reflection file " + refsfile() + " could not be completed: " + ioreason(ios));
    keptrefs(ITERM, IHST);
  }
  sxhstref(IUEXP, IHST, nwritten);

  // 12. The overall ratio of sigma to intensity (0 when nothing was written).
  float ratio = sumci > 0.0f ? sumcs / sumci : 0.0f;
  std::string line = fmt("(A,F6.3)", " <sigma(I)>/<I> = ", ratio);
  writeline(ITERM, line);
  listing(ITERM, ILIST, 1, line);
}

}  // namespace kvel
