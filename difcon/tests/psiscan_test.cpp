// The psi-scan plot drawn in process with screen option "Z" into a colour PostScript file:
// the psi axis widened to multiples of 180 degrees, the measurements as diamonds, the mean as
// an orange line; and psiscndta on a file without scans, which asks and writes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "difcon/lcm.hpp"
#include "difcon/psiscan.hpp"
#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "store/reflections.hpp"
#include "store/run.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Lines = std::vector<std::string>;

std::size_t find(const Lines& v, const std::string& line, std::size_t from = 0) {
  for (std::size_t i = from; i < v.size(); ++i)
    if (v[i] == line) return i;
  return v.size();
}

class PsiPlot : public ::testing::Test {
 protected:
  ScratchDir dir{"psiplot"};
  PLIMITSBlock limits;
  void SetUp() override {
    plotreset();
    static const LCMBlock empty;
    LCM = empty;
  }
  void TearDown() override { plotreset(); }

  // Reflections FIRST.. of LCM with the psi values given, intensity 100 + n.
  void fill(int first, const std::vector<float>& psi) {
    for (std::size_t j = 0; j < psi.size(); ++j) {
      LCM.REFPSI[static_cast<std::size_t>(first - 1) + j] = psi[j];
      LCM.REFI[static_cast<std::size_t>(first - 1) + j] = 100.0f + static_cast<float>(j);
    }
  }
  Lines draw(int first, int n, float ymax, float yavg) {
    SCREEN.SCRDEV = fixed("Z", 8);
    HRDFILE.HRDTYP = "D";
    HRDFILE.HRDNAM = fixed("PSI.PS", 255);
    PLOTSAVED.done = 1;
    psirefplt({2, 0, -1}, first, n, ymax, yavg);
    limits = PLIMITS;
    endgrf();
    return splitlines(readfile("PSI.PS"));
  }
};

// The psi axis: the smallest and largest psi (with 0 always inside) widened to -360, -180, 0,
// 180 or 360; values at those limits or beyond 360 stay. The plotted limits carry xyaxes'
// margin of 0.04 of the range; the intensity axis runs from 0 to YMAX with its margin of 0.06.
TEST_F(PsiPlot, PsiAxisWidenedToMultiplesOf180) {
  struct Case {
    std::vector<float> psi;
    float lo, hi;
  };
  const Case cases[] = {
      {{0, 10, 350}, 0, 360},        {{-170, 0, 170}, -180, 180},  {{10, 100, 190}, 0, 360},
      {{-200, -100, -10}, -360, 0},  {{5, 180}, 0, 180},           {{-180, 90}, -180, 180},
      {{-400, 20, 400}, -400, 400},  {{-360, 360}, -360, 360},     {{-90, -30}, -180, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.psi.front());
    plotreset();
    fill(7, c.psi);
    draw(7, static_cast<int>(c.psi.size()), 500.0f, 100.0f);
    const float d = 0.04f * (c.hi - c.lo);
    EXPECT_NEAR(limits.PLXMIN, c.lo - d, 1e-3);
    EXPECT_NEAR(limits.PLXMAX, c.hi + d, 1e-3);
    EXPECT_NEAR(limits.PLYMIN, -30.0f, 1e-3);
    EXPECT_NEAR(limits.PLYMAX, 530.0f, 1e-3);
  }
}

// Only the members IFIRST..IFIRST+NPTS-1 count: a larger psi just after them does not
// widen the axis, and only NPTS diamonds are drawn.
TEST_F(PsiPlot, OnlyTheScanMembersArePlotted) {
  fill(3, {300, 10, 20, 30, 40, 350});
  Lines v = draw(4, 4, 200.0f, 102.0f);
  EXPECT_NEAR(limits.PLXMAX, 180.0f + 0.04f * 180.0f, 1e-3);
  // The title, the labels, and then the markers: each diamond is a move and four lines.
  EXPECT_LT(find(v, "(PSI reflection  2  0 -1) s"), v.size());
  EXPECT_LT(find(v, "(PSI value) s"), v.size());
  const std::size_t ylab = find(v, "(Intensity) s");
  ASSERT_LT(ylab, v.size());
  EXPECT_EQ(v[ylab - 2], "gct");
  // The markers follow the last y tick label, in black at normal width.
  std::size_t orange = find(v, " 0.8 0.4 0.0 srgb");
  ASSERT_LT(orange, v.size());
  std::size_t firstmark = orange;
  int diamonds = 0;
  for (std::size_t i = orange; i-- > 0;) {
    if (v[i].size() > 3 && v[i].compare(v[i].size() - 3, 3, ") s") == 0) break;
    firstmark = i;
  }
  for (std::size_t i = firstmark; i + 5 < orange; ++i) {
    if (v[i].rfind("n ", 0) != 0) continue;
    int x0, y0, x1, y1;
    if (std::sscanf(v[i].c_str(), "n %d %d m", &x0, &y0) == 2 && std::sscanf(v[i + 1].c_str(), "%d %d l", &x1, &y1) == 2 &&
        v[i + 5] == "st" && x1 > x0 && y1 < y0) {
      ++diamonds;
      i += 5;
    }
  }
  EXPECT_EQ(diamonds, 4);

  // The mean: an orange line across the plot area at YAVG, stroked; then black again.
  ASSERT_LT(orange + 4, v.size());
  int ax, ay, bx, by;
  ASSERT_EQ(std::sscanf(v[orange + 1].c_str(), "n %d %d m", &ax, &ay), 2) << v[orange + 1];
  ASSERT_EQ(std::sscanf(v[orange + 2].c_str(), "%d %d l", &bx, &by), 2) << v[orange + 2];
  EXPECT_EQ(v[orange + 3], "st");
  const float py = 7.5f * (102.0f - limits.PLYMIN) / (limits.PLYMAX - limits.PLYMIN);
  const float pxa = 12.5f * (0.0f - limits.PLXMIN) / (limits.PLXMAX - limits.PLXMIN);
  const float pxb = 12.5f * (180.0f - limits.PLXMIN) / (limits.PLXMAX - limits.PLXMIN);
  EXPECT_NEAR(ay, 2549.0f * (py + 1.7f) / 10.0f, 1);
  EXPECT_EQ(by, ay);
  EXPECT_NEAR(ax, 3299.0f * (pxa + 1.0f) / 14.0f, 1);
  EXPECT_NEAR(bx, 3299.0f * (pxb + 1.0f) / 14.0f, 1);
  EXPECT_EQ(v[orange + 4], " 0.0 0.0 0.0 srgb");
  EXPECT_EQ(v[orange + 5], "showpage");
}

// Fewer than 10 measurements of any hkl: NPSCAN ends at 0, every mark is 0, and nothing is
// asked (standard input is not read) or written, not even the " NPSIS" record.
TEST(PsiSearch, NoScanLeavesTheExperimentFileAlone) {
  ScratchDir dir("psinone");
  writeexp("T.EXP", {{"     VERSION", "    6"}, {"      DESCR ", "  No scans"}, {"ZZZZZZZZZZZZ", "  Last record"}});
  const std::string before = readfile("T.EXP");
  int unit = 20;
  int ierr = 0;
  opnexp("SHARED", "KEEP", "T.EXP", unit, ierr);
  ASSERT_EQ(ierr, 0);
  static const LCMBlock empty;
  LCM = empty;
  for (int n = 0; n < 40; ++n) {
    LCM.REFHKL[n] = pack(n / 9, 0, 0);  // runs of 9
    LCM.IPSI[static_cast<std::size_t>(n)] = 3;                     // stale marks
  }
  LCM.NPSCAN = -1;
  psiscndta(unit, 6, 6, 1, 40, "T");
  EXPECT_EQ(LCM.NPSCAN, 0);
  for (int n = 0; n < 40; ++n) EXPECT_EQ(LCM.IPSI[static_cast<std::size_t>(n)], 0) << n;
  closeisam(unit, "KEEP");
  closeunit(unit);
  EXPECT_EQ(readfile("T.EXP"), before);
}

}  // namespace
}  // namespace kvel::test
