// Test driver of the plot framing: strtgr(STEM), NPLOTS small scripted plots, endgrf.
//   drv_plot_frame STEM NPLOTS [STEM2]   (NPLOTS < 0: only endgrf; STEM2: a second strtgr)
// Then a line left on standard input is shown, and the last line of the transcript counts the
// calls that reached the graphics library.
#include <string>

#include "plot/pgplot_adapter.hpp"
#include "plot/plot.hpp"
#include "runtime/stop.hpp"
#include "runtime/units.hpp"

namespace {

void scripted(int k) {
  using namespace kvel;
  bgnplot();
  gplstup(-1.0f, 13.0f, -1.7f, 8.3f);
  pltarea(0.0f, 12.5f, 0.0f, 7.5f);
  gmova2(0.0f, 0.0f);
  glina2(12.5f, 0.0f);
  glina2(12.5f, 7.5f);
  glina2(0.0f, 7.5f);
  glina2(0.0f, 0.0f);
  psflush();
  glstyle(2, 0, 3);
  gltext(0.5f, 8.0f, 0.16f, 0.0f, "Plot " + std::to_string(k) + " (a\\b)");
  gltext(-0.5f, 0.0f, 0.16f, 90.0f, "Value");
  setmrk(4, 0.2f);
  gmrker(6.0f, 4.0f);
  endplot();
}

void body() {
  const auto& a = kvel::runargs();
  std::string stem = a.size() > 1 ? a[1] : "PLOT";
  int nplots = a.size() > 2 ? std::stoi(a[2]) : 1;
  if (nplots >= 0) {
    kvel::strtgr(stem);
    if (a.size() > 3) kvel::strtgr(a[3]);
  }
  for (int k = 1; k <= nplots; ++k) scripted(k);
  kvel::endgrf();
  std::string rest;
  if (kvel::readline(5, rest) == 0) kvel::writeline(6, " left on input: " + rest);
  kvel::writeline(6, "");
  kvel::writeline(6, " pgcalls " + std::to_string(kvel::pgcalls()));
}

}  // namespace

int main(int argc, char** argv) { return kvel::runprogram(argc, argv, body); }
