// The standards plot drawn in process with screen option "Z" into a colour PostScript file:
// legend lines and their places, colours and markers per standard, the data limits, the
// curve and the reference line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <vector>

#include "difcon/lcm.hpp"
#include "difcon/stdplot.hpp"
#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/reflections.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Lines = std::vector<std::string>;

struct Point {
  int x, y;
};
// The point of a move ("n x y m") or line ("x y l") command.
bool point(const std::string& l, Point& p, bool& move) {
  move = l.rfind("n ", 0) == 0;
  if (move && l.size() > 2 && l.back() == 'm') return std::sscanf(l.c_str() + 1, "%d %d", &p.x, &p.y) == 2;
  if (!move && l.size() > 2 && l.back() == 'l' && l[l.size() - 2] == ' ')
    return std::sscanf(l.c_str(), "%d %d", &p.x, &p.y) == 2;
  return false;
}

// The marker drawn from line I (its first move): its shape, and its centre, the move back
// to the middle of the points drawn that ends every marker; I is left after that move.
std::string marker(const Lines& v, std::size_t& i, Point& centre) {
  std::vector<Point> pts;
  int lines = 0;
  bool dot = false;
  for (; i < v.size(); ++i) {
    Point p{};
    bool move = false;
    if (v[i] == " 1 1 rlineto") dot = true;
    if (!point(v[i], p, move)) continue;
    if (move && !pts.empty() && v[i - 1] == "st") {
      int x0 = pts[0].x, x1 = x0, y0 = pts[0].y, y1 = y0;
      for (const auto& q : pts) {
        x0 = std::min(x0, q.x);
        x1 = std::max(x1, q.x);
        y0 = std::min(y0, q.y);
        y1 = std::max(y1, q.y);
      }
      if (std::abs(2 * p.x - x0 - x1) <= 2 && std::abs(2 * p.y - y0 - y1) <= 2) {
        centre = p;
        ++i;
        break;
      }
    }
    if (!move) ++lines;
    pts.push_back(p);
  }
  if (dot) return "dot";
  if (lines == 1) return "bar";
  if (lines == 2) return pts[0].x == pts[1].x ? "plus" : "cross";
  if (lines == 4) return pts[0].y == pts[1].y ? "square" : "diamond";
  return "?";
}

class StdPlot : public ::testing::Test {
 protected:
  ScratchDir dir{"stdplot"};
  void SetUp() override {
    plotreset();
    static const LCMBlock empty;
    LCM = empty;
  }
  void TearDown() override { plotreset(); }

  // NSTD standards with one measurement each at time 100 s and value 1.0 + 0.01 s; the curve
  // of NCURVE points.
  void fill(int nstd, int ncurve) {
    LCM.NSTD = nstd;
    for (int s = 0; s < nstd; ++s) {
      LCM.STDHKL[s] = pack(s, 1, 2);
      LCM.NMEAS[s] = 1;
      LCM.STDT[s][0] = 100.0f * static_cast<float>(s + 1);
      LCM.STDI[s][0] = 1.0f + 0.01f * static_cast<float>(s);
      LCM.STDAVG[s] = 100.0f * static_cast<float>(s + 1);
    }
    LCM.MAXMEAS = ncurve;
    for (int m = 0; m < ncurve; ++m) {
      LCM.STDT[nstd][m] = 50.0f + 300.0f * static_cast<float>(m);
      LCM.STDI[nstd][m] = 1.0f - 0.01f * static_cast<float>(m);
    }
  }

  // Draws the plot into a colour PostScript file and returns its lines.
  Lines draw(int mode, float ymin, float ymax, float tmax) {
    SCREEN.SCRDEV = fixed("Z", 8);
    HRDFILE.HRDTYP = "D";
    HRDFILE.HRDNAM = fixed("STD.PS", 255);
    PLOTSAVED.done = 1;
    cad4dplt(mode, "XTAL.DAT", ymin, ymax, tmax);
    limits = PLIMITS;
    endgrf();
    return splitlines(readfile("STD.PS"));
  }
  PLIMITSBlock limits;

  // Page point of a data point, in PostScript units.
  Point page(float x, float y) const {
    const float px = limits.PLXORG + limits.PLXLEN * (x - limits.PLXMIN) / (limits.PLXMAX - limits.PLXMIN);
    const float py = limits.PLYORG + limits.PLYLEN * (y - limits.PLYMIN) / (limits.PLYMAX - limits.PLYMIN);
    return {static_cast<int>(3299.0f * (px + 1.0f) / 14.0f), static_cast<int>(2549.0f * (py + 1.7f) / 10.0f)};
  }
};

// The index of the line "(TEXT) s" (its text blank-padded to LEN), v.size() when absent.
std::size_t findtext(const Lines& v, const std::string& text, std::size_t from = 0) {
  for (std::size_t i = from; i < v.size(); ++i)
    if (v[i].size() > 4 && v[i].front() == '(' && v[i].compare(v[i].size() - 3, 3, ") s") == 0 &&
        v[i].compare(1, text.size(), text) == 0)
      return i;
  return v.size();
}
// The page y (PostScript units) of the text at line I: the move three lines before it.
int texty(const Lines& v, std::size_t i) {
  Point p{};
  bool move = false;
  for (std::size_t j = i; j-- > 0;)
    if (point(v[j], p, move) && move) return p.y;
  return -1;
}
int pagey(float y) { return static_cast<int>(2549.0f * (y + 1.7f) / 10.0f); }
// Hardcopy units are truncated: a point computed here may differ by one.
void expectnear(Point got, Point want) {
  EXPECT_NEAR(got.x, want.x, 1);
  EXPECT_NEAR(got.y, want.y, 1);
}
// A move ("n x y m") or line command near the point WANT.
void expectcmd(const std::string& line, bool move, Point want) {
  Point p{};
  bool m = false;
  ASSERT_TRUE(point(line, p, m)) << line;
  EXPECT_EQ(m, move) << line;
  expectnear(p, want);
}

// Ten standards (the limit of LCM): legend lines from page y 7.1 down in steps of 0.3, the
// last at 4.4 and the explanation at 4.1; the colours cycle so that standards 8 to 10 repeat
// 1 to 3; markers square, cross, plus, bar, then dots.
TEST_F(StdPlot, TenStandardsLegendColoursAndMarkers) {
  fill(10, 3);
  Lines v = draw(0, 0.95f, 1.1f, 1000.0f);
  const char* colour[] = {" 1.0 0.0 0.0 srgb", " 0.0 0.0 1.0 srgb", " 0.0 1.0 0.0 srgb", " 0.8 0.4 0.0 srgb",
                          " 0.8 0.0 0.8 srgb", " 0.0 0.8 0.8 srgb", " 0.0 0.0 0.0 srgb", " 1.0 0.0 0.0 srgb",
                          " 0.0 0.0 1.0 srgb", " 0.0 1.0 0.0 srgb"};
  const char* shape[] = {"square", "cross", "plus", "bar", "dot", "dot", "dot", "dot", "dot", "dot"};
  std::size_t at = findtext(v, "Relative value");
  ASSERT_LT(at, v.size());
  for (int s = 1; s <= 10; ++s) {
    SCOPED_TRACE(s);
    char want[80];
    std::snprintf(want, sizeof want, " = %3d%3d%3d I =%8.0f.", s - 1, 1, 2, 100.0 * s);
    const std::size_t text = findtext(v, std::string(want).substr(0, 25), at);
    ASSERT_LT(text, v.size());
    EXPECT_EQ(v[text].size(), 68u + 2u + 4u);  // the whole 68-character line, its parentheses escaped
    EXPECT_EQ(texty(v, text), pagey(7.1f - 0.3f * static_cast<float>(s - 1)));
    // Its colour, then the data marker and the legend marker of its shape.
    std::size_t c = at;
    while (c < text && v[c] != colour[s - 1]) ++c;
    ASSERT_LT(c, text) << "colour";
    std::size_t i = c + 1;
    while (i < text && v[i].rfind("n ", 0) != 0) ++i;
    Point data{}, legend{};
    EXPECT_EQ(marker(v, i, data), shape[s - 1]);
    EXPECT_EQ(marker(v, i, legend), shape[s - 1]);
    // The data marker at the measurement; the legend marker at XMIN and at the legend's data y,
    // which starts at YMX and goes down by YPD a line.
    const float ypd = 0.3f * (1.1f - 0.95f) / 7.5f;
    const float yleg = 1.1f + 11.0f * ypd - static_cast<float>(s - 1) * ypd;
    expectnear(data, page(100.0f * static_cast<float>(s), 1.0f + 0.01f * static_cast<float>(s - 1)));
    expectnear(legend, page(1.0f, yleg));
    at = text;
  }
  const std::size_t expl = findtext(v, "Solid line connects the average values", at);
  ASSERT_LT(expl, v.size());
  EXPECT_EQ(texty(v, expl), pagey(4.1f));
}

// Limits: the time axis from 1.0 to TMAX and the value axis up to YMAX + (NSTD + 1) YPD,
// each with its margin; the curve as a line of MAXMEAS points; then, bold and black, the
// reference line at 1.0 across the time axis. MODE 1 changes only the explanation line.
TEST_F(StdPlot, LimitsCurveAndReferenceLine) {
  for (int mode : {0, 1}) {
    SCOPED_TRACE(mode);
    fill(3, 4);
    Lines v = draw(mode, 0.9f, 1.1f, 2001.0f);
    const float ypd = 0.3f * 0.2f / 7.5f;
    const float ymx = 1.1f + 4.0f * ypd;
    EXPECT_NEAR(limits.PLXMIN, 1.0f - 0.04f * 2000.0f, 1e-3);
    EXPECT_NEAR(limits.PLXMAX, 2001.0f + 0.04f * 2000.0f, 1e-3);
    EXPECT_NEAR(limits.PLYMIN, 0.9f - 0.06f * (ymx - 0.9f), 1e-6);
    EXPECT_NEAR(limits.PLYMAX, ymx + 0.06f * (ymx - 0.9f), 1e-6);

    const std::string expl = mode == 0 ? "Solid line connects the average values" : "Data correction = solid line";
    const std::string other = mode == 0 ? "Data correction = solid line" : "Solid line connects the average values";
    const std::size_t last = findtext(v, " =   2  1  2 I =");
    const std::size_t e = findtext(v, expl);
    ASSERT_LT(last, e);
    ASSERT_LT(e, v.size());
    EXPECT_EQ(findtext(v, other), v.size());
    EXPECT_EQ(texty(v, e), pagey(7.1f - 0.9f));

    // The curve, in the last standard's colour: one move, three lines, a stroke.
    Lines curve;
    for (std::size_t i = last + 1; i < e; ++i) curve.push_back(v[i]);
    ASSERT_GE(curve.size(), 5u);
    expectcmd(curve[0], true, page(50.0f, 1.0f));
    expectcmd(curve[3], false, page(950.0f, 0.97f));
    EXPECT_EQ(curve[4], "st");

    // After the explanation: black, bold, and the line from (1.0, 1.0) to (TMAX, 1.0).
    Lines tail(v.begin() + static_cast<long>(e) + 1, v.end());
    ASSERT_GE(tail.size(), 5u);
    EXPECT_EQ(tail[0], " 0.0 0.0 0.0 srgb");
    EXPECT_EQ(tail[1], "6 slw");
    expectcmd(tail[2], true, page(1.0f, 1.0f));
    expectcmd(tail[3], false, page(2001.0f, 1.0f));
    EXPECT_EQ(tail[4], "st");
    EXPECT_EQ(tail[5], "showpage");
  }
}

// The titles and axis names in the plot's frame.
TEST_F(StdPlot, TitlesAndFrame) {
  fill(1, 1);
  Lines v = draw(0, 0.95f, 1.05f, 500.0f);
  const std::size_t t1 = findtext(v, "Standard reflections plot)");
  const std::size_t t2 = findtext(v, "XTAL.DAT" + std::string(58, ' ') + ")");
  ASSERT_LT(t1, t2);
  ASSERT_LT(t2, v.size());
  EXPECT_EQ(texty(v, t1), pagey(8.0f));
  EXPECT_EQ(texty(v, t2), pagey(7.6f));
  EXPECT_EQ(v[t1 - 1], "Cf  63 sf");  // size 0.16
  const std::size_t x = findtext(v, "Xray exposure time)");
  const std::size_t y = findtext(v, "Relative value)");
  ASSERT_LT(y, v.size());
  EXPECT_EQ(texty(v, x), pagey(-0.75f));
  EXPECT_EQ(v[y - 2], "gct");
  EXPECT_EQ(v[y - 1], "  90 r");
  // The frame: the closed rectangle of the plot area, stroked.
  Lines frame = {"n   235  433 m", " 3181  433 l", " 3181 2345 l", "  235 2345 l", "  235  433 l", "st"};
  std::size_t f = t2 + 1;
  while (f < v.size() && v[f] != frame[0]) ++f;
  ASSERT_LT(f + frame.size(), v.size());
  EXPECT_EQ(Lines(v.begin() + static_cast<long>(f), v.begin() + static_cast<long>(f + frame.size())), frame);
  EXPECT_LT(f, x);
}

}  // namespace
}  // namespace kvel::test
