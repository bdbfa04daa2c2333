/*
 * Draws the plots of a DIFCON run in one shared frame: cad4frame starts a plot, writes the title,
 * an optional subtitle and the axis labels, and boxes a 12.5 by 7.5 plot area, while cad4dplt
 * fills that frame with the standards plot. The standards plot shows each standard's measurements
 * against exposure time with its own colour and marker and a legend line. It then draws the curve
 * kept in the row after the last standard and a reference line at 1.
 */
#include "difcon/stdplot.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <string>

#include "difcon/lcm.hpp"
#include "plot/axes.hpp"
#include "plot/plot.hpp"
#include "runtime/format.hpp"
#include "runtime/text.hpp"
#include "store/reflections.hpp"

namespace kvel {

void cad4frame(std::string_view title, std::string_view subtitle, std::string_view xlab, std::string_view ylab) {
  bgnplot();
  gplstup(-1.0f, 13.0f, -1.7f, 8.3f);
  glstyle(1, 1, 1);
  gltext(0.5f, 8.0f, 0.16f, 0.0f, title);
  if (!subtitle.empty()) gltext(0.5f, 7.6f, 0.16f, 0.0f, subtitle);
  pltarea(0.0f, 12.5f, 0.0f, 7.5f);
  gmova2(0.0f, 0.0f);
  glina2(12.5f, 0.0f);
  glina2(12.5f, 7.5f);
  glina2(0.0f, 7.5f);
  glina2(0.0f, 0.0f);
  psflush();
  gltext(0.0f, -0.75f, 0.16f, 0.0f, xlab);
  gltext(-0.5f, 0.0f, 0.16f, 90.0f, ylab);
}

void cad4dplt(int mode, std::string_view name, float ymin, float ymax, float tmax) {
  // Clamped so that the loop over standards and the row index nstd below stay inside LCM's arrays.
  const int nstd = std::clamp(LCM.NSTD, 0, LCM_MAXSTD);

  cad4frame("Standard reflections plot", fixed(name, 66), "Xray exposure time", "Relative value");

  // Room above the data for one legend line a standard and the explanation line.
  const float xmin = 1.0f;
  const float xmax = tmax;
  // 0.3 plot units turned into data units, since the box is 7.5 units high: ymin 0.8 and ymax 1.1
  // give ypd 0.012, and with 3 standards ymx is 1.1 + 4 × 0.012 = 1.148.
  const float ypd = 0.3f * (ymax - ymin) / 7.5f;
  const float ymx = ymax + static_cast<float>(nstd + 1) * ypd;
  xyaxes(xmin, xmax, ymin, ymx);

  float ptext = 7.1f;
  std::array<float, 1> xleg{xmin};
  std::array<float, 1> yleg{ymx};
  for (int s = 1; s <= nstd; ++s) {
    glstyle(1, 0, s + 1);
    setmrk(5 - s, 0.1f);
    const int n = std::clamp(LCM.NMEAS[s - 1], 0, LCM_MAXMEAS);
    if (n > 0) gcurve(LCM.STDT[s - 1], LCM.STDI[s - 1], n, -1);
    // The legend marker of standard s sits at xmin, one ypd lower for each standard, beside its
    // text line, which drops 0.3 units at a time.
    gcurve(xleg, yleg, 1, -1);
    std::array<int, 3> hkl{};
    unpack(LCM.STDHKL[s - 1], hkl);
    const std::string line = fixed(fmt("(A,3I3,A,F9.0,2(A,F6.4))", " = ", hkl, " I =", LCM.STDAVG[s - 1], " Sig-I/I =",
                                       LCM.STDMAD[s - 1], " rms(Del-I)/I =", LCM.STDRMS[s - 1]),
                                   68);
    gltext(0.5f, ptext, 0.13f, 0.0f, line);
    ptext -= 0.3f;
    yleg[0] -= ypd;
  }

  const int ncurve = std::clamp(LCM.MAXMEAS, 0, LCM_MAXMEAS);
  // Row nstd, the one after the last standard, holds the curve named by the explanation line, with
  // MAXMEAS points.
  if (ncurve > 0) gcurve(LCM.STDT[nstd], LCM.STDI[nstd], ncurve, 0);
  gltext(0.5f, ptext, 0.13f, 0.0f, mode == 0 ? "Solid line connects the average values" : "Data correction = solid line");

  glstyle(1, 5, 1);
  const std::array<float, 2> xref{xmin, xmax};
  const std::array<float, 2> yref{1.0f, 1.0f};
  gcurve(xref, yref, 2, 0);
  glstyle(1, 1, 1);
  endplot();
}

}  // namespace kvel
