// The curve plot through its test driver, checked through the colour PostScript hardcopy it
// writes with screen option "Z".
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// One path of the hardcopy with the colour and dash pattern it was drawn in.
struct Path {
  std::string colour, style;
  std::vector<std::pair<int, int>> pts;
  bool dot = false;
  int page = 0;
  bool bar() const { return !dot && pts.size() == 2; }
  int midy() const { return (pts.front().second + pts.back().second) / 2; }
};

struct Plot {
  std::vector<Path> paths;  // paths of more than one point, and dots
  std::vector<std::string> texts;
  int pages = 0;
};

const char* RED = " 1.0 0.0 0.0";
const char* BLUE = " 0.0 0.0 1.0";
const char* GREEN = " 0.0 1.0 0.0";
const char* MAGENTA = " 0.8 0.0 0.8";
const char* BLACK = " 0.0 0.0 0.0";

Plot parse(const std::string& ps) {
  Plot p;
  std::istringstream in(ps);
  std::string l, colour, style;
  Path cur;
  auto flush = [&] {
    if (cur.dot || cur.pts.size() > 1) p.paths.push_back(cur);
    cur = Path{};
  };
  while (std::getline(in, l)) {
    int x, y;
    char c;
    if (l.rfind("%%Page: ", 0) == 0) {
      flush();
      ++p.pages;
    } else if (l.size() > 5 && l.compare(l.size() - 5, 5, " srgb") == 0) {
      colour = l.substr(0, l.size() - 5);
    } else if (l.size() > 3 && l.compare(l.size() - 3, 3, " sd") == 0) {
      style = l.substr(0, l.size() - 3);
    } else if (std::sscanf(l.c_str(), "n %d %d %c", &x, &y, &c) == 3 && c == 'm') {
      flush();
      cur.colour = colour;
      cur.style = style;
      cur.page = p.pages;
      cur.pts.push_back({x, y});
    } else if (std::sscanf(l.c_str(), "%d %d %c", &x, &y, &c) == 3 && c == 'l' && l.find("rlineto") == std::string::npos) {
      cur.pts.push_back({x, y});
    } else if (l == " 1 1 rlineto") {
      cur.dot = true;
    } else if (!l.empty() && l[0] == '(') {
      p.texts.push_back(l.substr(1, l.rfind(')') - 1));
    }
  }
  flush();
  return p;
}

std::vector<Path> select(const Plot& p, const char* colour, bool dots) {
  std::vector<Path> r;
  for (const auto& q : p.paths)
    if (q.colour == colour && q.dot == dots) r.push_back(q);
  return r;
}

struct HstRun {
  RunResult r;
  Plot plot;
};

// Screen option Z, colour PostScript printer file HST.PS; ANSWERS follow the start dialogue.
HstRun hst(const std::string& kase, int flags, const std::string& answers = "\n") {
  HstRun h;
  h.r = run(program("drv_plot_hst"), {kase, std::to_string(flags)}, "z\nd\n" + answers, {"DISPLAY="});
  if (exists("HST.PS")) h.plot = parse(readfile("HST.PS"));
  return h;
}

const std::string RANGEQ = " Give X-min and X-max for next plot\n  (default plot=\"0 0\" & <CR> for no plot) >";

TEST(PlotHst, ObservedCalculatedDifferenceAndReflectionMarkers) {
  ScratchDir dir("phs");
  auto h = hst("synth", 0);
  EXPECT_EQ(h.r.status, 0);
  EXPECT_EQ(h.r.out, " Enter graphic screen option (<?>,A,B,C,Z) > Enter hardcopy option (<?>,A,B,C,D,E) >" + RANGEQ +
                         "\n pgcalls 0\n");
  ASSERT_EQ(h.plot.pages, 1);
  // Observed points: red dots, the point flagged by bit 15 blue, in x order.
  auto red = select(h.plot, RED, true), blue = select(h.plot, BLUE, true);
  ASSERT_EQ(red.size(), 100u);
  ASSERT_EQ(blue.size(), 1u);
  std::vector<std::pair<int, int>> obs;
  for (const auto& q : h.plot.paths)
    if (q.dot) obs.push_back(q.pts[0]);
  ASSERT_EQ(obs.size(), 101u);
  EXPECT_EQ(obs[40], blue[0].pts[0]);
  // Calculated curve: one green line through all points, from the first to the last x.
  auto calc = select(h.plot, GREEN, false);
  ASSERT_EQ(calc.size(), 1u);
  ASSERT_EQ(calc[0].pts.size(), 101u);
  EXPECT_EQ(calc[0].pts.front().first, obs.front().first);
  EXPECT_EQ(calc[0].pts.back().first, obs.back().first);
  // Difference curve: magenta, below everything else, and its zero line from its first to
  // its last point; the point left out of the difference lies on the zero line.
  auto diff = select(h.plot, MAGENTA, false);
  ASSERT_EQ(diff.size(), 1u);
  ASSERT_EQ(diff[0].pts.size(), 101u);
  auto zero = std::find_if(h.plot.paths.begin(), h.plot.paths.end(),
                           [](const Path& q) { return q.style == "[32 8 8 8] 16"; });
  ASSERT_NE(zero, h.plot.paths.end());
  EXPECT_EQ(zero->colour, BLACK);
  ASSERT_EQ(zero->pts.size(), 2u);
  EXPECT_EQ(zero->pts[0].first, diff[0].pts.front().first);
  EXPECT_EQ(zero->pts[1].first, diff[0].pts.back().first);
  EXPECT_EQ(zero->pts[0].second, zero->pts[1].second);
  EXPECT_EQ(diff[0].pts[80].second, zero->pts[0].second);
  // Reflection markers after the zero line: phase 1 black bars at points 20 and 50, phase 3
  // blue bars at 60, 70 and 90 two rows higher; nothing for phase 2 (not selected).
  std::vector<Path> ph1, ph3;
  for (auto it = zero + 1; it != h.plot.paths.end(); ++it) {
    ASSERT_TRUE(it->bar());
    (it->colour == BLACK ? ph1 : ph3).push_back(*it);
  }
  ASSERT_EQ(ph1.size(), 2u);
  ASSERT_EQ(ph3.size(), 3u);
  EXPECT_EQ(ph1[0].pts[0].first, obs[20].first);
  EXPECT_EQ(ph1[1].pts[0].first, obs[50].first);
  EXPECT_EQ(ph3[0].pts[0].first, obs[60].first);
  EXPECT_EQ(ph3[2].pts[0].first, obs[90].first);
  EXPECT_EQ(ph3[0].colour, BLUE);
  int lowobs = std::min_element(obs.begin(), obs.end(), [](auto a, auto b) { return a.second < b.second; })->second;
  int highdiff = 0;
  for (auto pt : diff[0].pts) highdiff = std::max(highdiff, pt.second);
  EXPECT_LT(highdiff, ph1[0].midy());
  EXPECT_LT(ph1[0].midy(), ph3[0].midy());
  EXPECT_LT(ph3[0].midy(), lowobs);
}

TEST(PlotHst, PointsBeforeTheWindowLieOnTheLeftEdge) {
  ScratchDir dir("phs");
  // x = 1..10, y = x squared, limits 3.5 and 7.5: points 2 to 7.
  auto h = hst("window", 0);
  auto dots = select(h.plot, RED, true);
  ASSERT_EQ(dots.size(), 6u);
  EXPECT_EQ(dots[0].pts[0].first, 235);  // the left edge of the plot area
  EXPECT_EQ(dots[1].pts[0].first, 235);
  EXPECT_GT(dots[2].pts[0].first, 235);
  // Y(2) and Y(3) count for the y limits: they lie inside the area, not on its lower edge.
  EXPECT_GT(dots[0].pts[0].second, 433);
  EXPECT_LT(dots[0].pts[0].second, dots[1].pts[0].second);
  EXPECT_LT(dots[5].pts[0].first, 3181);
}

TEST(PlotHst, DecreasingXShowsTheWholeRange) {
  ScratchDir dir("phs");
  auto h = hst("decreasing", 0);
  auto dots = select(h.plot, RED, true);
  ASSERT_EQ(dots.size(), 10u);
  for (std::size_t i = 1; i < dots.size(); ++i) EXPECT_LT(dots[i].pts[0].first, dots[i - 1].pts[0].first);
  EXPECT_GT(dots.back().pts[0].first, 235);
  EXPECT_LT(dots.front().pts[0].first, 3181);
}

TEST(PlotHst, LongSeriesThinnedEvenly) {
  ScratchDir dir("phs");
  // 12000 points with the normal limit: at most 5000 drawn, spread over the whole range.
  auto h = hst("large", 1);  // as a line
  auto line = select(h.plot, RED, false);
  ASSERT_EQ(line.size(), 1u);
  EXPECT_EQ(line[0].pts.size(), 5000u);
  const auto& pts = line[0].pts;
  int gap = 0;
  for (std::size_t i = 1; i < pts.size(); ++i) {
    EXPECT_GE(pts[i].first, pts[i - 1].first);
    gap = std::max(gap, pts[i].first - pts[i - 1].first);
  }
  EXPECT_LE(gap, 2);
  // The data span 1/1.08 of the axis of 2946 units (margins of 4 % each side).
  EXPECT_NEAR(pts.back().first - pts.front().first, 2728, 2);
}

TEST(PlotHst, SigmaModeDrawsErrorCrossesOnly) {
  ScratchDir dir("phs");
  auto h = hst("sigma", 16 + 32 + 4);
  EXPECT_TRUE(select(h.plot, GREEN, false).empty());
  auto bars = select(h.plot, RED, false);
  ASSERT_EQ(bars.size(), 10u);  // a vertical and a horizontal bar a point
  int vlen = bars[0].pts[1].second - bars[0].pts[0].second;
  int hlen = bars[1].pts[1].first - bars[1].pts[0].first;
  EXPECT_GT(vlen, 0);
  EXPECT_GT(hlen, 0);
  for (std::size_t i = 0; i < bars.size(); i += 2) {
    EXPECT_NEAR(bars[i].pts[1].second - bars[i].pts[0].second, vlen, 1);
    EXPECT_NEAR(bars[i + 1].pts[1].first - bars[i + 1].pts[0].first, hlen, 1);
  }
}

TEST(PlotHst, CursorReadoutWithoutScreen) {
  ScratchDir dir("phs");
  auto h = hst("synth", 8);
  EXPECT_EQ(h.r.status, 0);
  EXPECT_NE(h.r.out.find(" pgcalls 0\n"), std::string::npos);
  for (const auto& t : h.plot.texts) EXPECT_EQ(t.find("Mouse"), std::string::npos);
  EXPECT_EQ(h.plot.pages, 1);
}

TEST(PlotHst, RangeDialogueBeforeTheFirstPlot) {
  ScratchDir dir("phs");
  auto none = hst("window", 2, "\n");
  EXPECT_EQ(none.r.status, 0);
  EXPECT_EQ(none.r.out.find("Type of scaling"), std::string::npos);
  EXPECT_FALSE(exists("HST.PS"));
  // "0 0" selects the whole range, which the caller gave as 3.5 to 7.5.
  auto h = hst("window", 2, "0 0 a\n\n");
  EXPECT_EQ(select(h.plot, RED, true).size(), 6u);
  EXPECT_EQ(h.plot.pages, 1);
  // The caller asked for the whole range (no limits): "0 0" plots all of it, and only the
  // empty answer ends the plotting.
  auto all = hst("decreasing", 2, "0 0 a\n0 0 s\n\n");
  EXPECT_EQ(all.r.status, 0);
  EXPECT_EQ(all.plot.pages, 2);
  EXPECT_EQ(select(all.plot, RED, true).size(), 20u);
}

TEST(PlotHst, SameScalingKeepsTheYAxis) {
  ScratchDir dir("phs");
  auto h = hst("synth", 0, "0.2 0.8 s\n\n");
  ASSERT_EQ(h.plot.pages, 2);
  // The y tick labels are drawn after the x ones; both pages carry the same y labels.
  auto page = [&](int p) {
    std::vector<std::pair<int, int>> obs;
    for (const auto& q : h.plot.paths)
      if (q.dot && q.page == p) obs.push_back(q.pts[0]);
    return obs;
  };
  auto p1 = page(1), p2 = page(2);
  ASSERT_FALSE(p2.empty());
  // Point 50 (the peak) keeps its height; the x range is narrower, so it moves.
  auto peak = [](const std::vector<std::pair<int, int>>& v) {
    return *std::max_element(v.begin(), v.end(), [](auto a, auto b) { return a.second < b.second; });
  };
  EXPECT_EQ(peak(p1).second, peak(p2).second);
  EXPECT_LT(p2.size(), p1.size());
}

TEST(PlotHst, RevisedScalingAsksForMarkersAndDifference) {
  ScratchDir dir("phs");
  auto h = hst("synth", 0, "0 1 r\n0 100\n50\n5\n-20\n\n");
  EXPECT_EQ(h.r.status, 0);
  EXPECT_NE(h.r.out.find(RANGEQ + " Enter new YMIN and YMAX >"
                                  " Enter location and spacing for reflection markers >"
                                  " Enter spacing for reflection markers >"
                                  " Enter location for difference curve >" +
                         RANGEQ),
            std::string::npos)
      << h.r.out;
  ASSERT_EQ(h.plot.pages, 2);
  // Page 2: y limits 0..100 widened to -6..106; phase 1 at 50 and phase 3 at 50 + 2 x 5.
  auto hy = [](float v) { return static_cast<int>(2549.0f * (7.5f * (v + 6.0f) / 112.0f + 1.7f) / 10.0f); };
  // The marker rows follow the zero line of page 2.
  auto zero = std::find_if(h.plot.paths.begin(), h.plot.paths.end(),
                           [](const Path& q) { return q.page == 2 && q.style == "[32 8 8 8] 16"; });
  ASSERT_NE(zero, h.plot.paths.end());
  std::vector<Path> bars(zero + 1, h.plot.paths.end());
  ASSERT_EQ(bars.size(), 5u);
  EXPECT_NEAR(bars[0].midy(), hy(50.0f), 2);
  EXPECT_NEAR(bars[4].midy(), hy(60.0f), 2);
}

}  // namespace
}  // namespace kvel::test
