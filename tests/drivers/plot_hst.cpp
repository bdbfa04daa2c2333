// Test driver of the curve plot: strtgr("HST"), one plothst call on a synthetic case, endgrf.
//   drv_plot_hst CASE [IFLAGS]
// CASE: synth (observed and calculated curves, difference curve, reflection markers of
// phases 1 and 3), window (x = 1..10 between 3.5 and 7.5), decreasing (x = 10..1),
// large (12000 points), sigma (error bars).
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "plot/curve.hpp"
#include "plot/pgplot_adapter.hpp"
#include "plot/plot.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"

namespace {

void body() {
  using namespace kvel;
  const auto& a = runargs();
  std::string kase = a.size() > 1 ? a[1] : "synth";
  int iflags = a.size() > 2 ? std::stoi(a[2]) : 0;
  std::array<std::string, 3> title{std::string(66, ' '), std::string(66, ' '), std::string(66, ' ')};
  title[0].replace(0, kase.size(), kase);
  std::string xlab = "X axis                   ", ylab = "Y axis                   ";
  std::vector<float> x, y, xc, yc;
  std::vector<int> flg;
  int ncalc = 0, iphflg = 0, large = 0;
  float tmin = 0, tmax = 0;
  if (kase == "synth") {
    // A peak observed and calculated on 101 points; markers of phases 1, 2 and 3; IPHFLG
    // selects phases 1 and 3; the point at 0.8 is left out of the difference.
    for (int i = 0; i <= 100; ++i) {
      float t = 0.01f * static_cast<float>(i);
      float calc = 10.0f + 90.0f * std::exp(-(t - 0.5f) * (t - 0.5f) / 0.005f);
      x.push_back(t);
      yc.push_back(calc);
      y.push_back(calc + ((i % 2) ? 2.0f : -2.0f));
      xc.push_back(t);
      int f = 0;
      if (i == 20 || i == 50) f |= 4;   // phase 1
      if (i == 30) f |= 8;              // phase 2 (not selected)
      if (i == 60 || i == 70 || i == 90) f |= 16;  // phase 3
      if (i == 80) f |= 2;              // out of the difference
      if (i == 40) f |= 32768;          // colour 3
      flg.push_back(f);
    }
    ncalc = -101;
    iphflg = 4 + 16;
  } else if (kase == "window" || kase == "decreasing") {
    for (int i = 1; i <= 10; ++i) {
      float v = kase == "window" ? static_cast<float>(i) : static_cast<float>(11 - i);
      x.push_back(v);
      y.push_back(v * v);
      flg.push_back(0);
    }
    if (kase == "window") {
      tmin = 3.5f;
      tmax = 7.5f;
    }
  } else if (kase == "large") {
    for (int i = 0; i < 12000; ++i) {
      x.push_back(static_cast<float>(i));
      y.push_back(static_cast<float>(i % 100));
      flg.push_back(0);
    }
  } else if (kase == "sigma") {
    for (int i = 0; i < 5; ++i) {
      x.push_back(static_cast<float>(i));
      y.push_back(static_cast<float>(10 * i));
      xc.push_back(0.1f);
      yc.push_back(2.0f);
      flg.push_back(0);
    }
    ncalc = 5;
  }
  strtgr("HST");
  plothst(static_cast<int>(x.size()), x, y, tmin, tmax, ncalc, xc, yc, iflags, title, xlab, ylab, iphflg, flg,
          large);
  endgrf();
  writeline(6, "");
  writeline(6, " pgcalls " + std::to_string(pgcalls()));
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
