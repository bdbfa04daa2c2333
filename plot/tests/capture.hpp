#pragma once
// In-process plots with screen option "Z" and a hardcopy form: the hardcopy lines the
// primitives write into PLOTFL.TMP, taken a call at a time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "runtime/fsys.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {

class Capture : public ::testing::Test {
 public:
  ScratchDir dir{"plot"};
  std::size_t seen = 0;

  // Starts a plot in FORM with the page window given (plot area = page window).
  void begin(char form, float x0 = -1.0f, float x1 = 13.0f, float y0 = -1.7f, float y1 = 8.3f) {
    plotreset();
    SCREEN.SCRDEV = fixed("Z", 8);
    HRDFILE.HRDTYP = std::string(1, form);
    HRDFILE.HRDNAM = fixed(form == 'A' ? "CAP.HGL" : "CAP.PS", 255);
    PLOTSAVED.done = 1;
    bgnplot();
    gplstup(x0, x1, y0, y1);
    pltarea(x0, x1, y0, y1);
    take();
  }
  std::vector<std::string> all() {
    flushall();
    return splitlines(readfile(tempname("PLOTFL.TMP")));
  }
  // The lines written since the last call.
  std::vector<std::string> take() {
    auto v = all();
    std::vector<std::string> r(v.begin() + static_cast<long>(std::min(seen, v.size())), v.end());
    seen = v.size();
    return r;
  }
  void TearDown() override { plotreset(); }
};

using Lines = std::vector<std::string>;

}  // namespace kvel::test
