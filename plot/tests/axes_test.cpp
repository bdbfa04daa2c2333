/*
 * Checks the axis routines by the PostScript hardcopy they write: each test starts with
 * begin('B'), draws axes or a framed plot, and compares the lines take() returns, or the limits
 * left in PLIMITS and HLIMITS, with values worked out by hand. texts() rebuilds the label strings
 * from those lines, and labels() pads expected labels to the 8 columns they are written in.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "plot/axes.hpp"
#include "plot/plot.hpp"
#include "plot/tests/capture.hpp"
#include "runtime/format.hpp"

namespace kvel::test {
namespace {

// The texts of an axis drawing, split into x labels (upright), y labels (rotated) and the
// power-of-ten labels, as written into a PostScript hardcopy. A power label is "X10", then its
// exponent raised: it is given as "X10^" and the exponent.
struct AxisTexts {
  std::vector<std::string> x, y;
  std::string xpow, ypow;
};

AxisTexts texts(const Lines& lines) {
  AxisTexts t;
  bool rotated = false;
  bool raised = false;  // the power label's exponent comes next
  // A "gct" ... "gr" pair brackets rotated text, so strings between them are y labels. A string
  // right after a " rmoveto" is the raised exponent of the last power label.
  for (const auto& l : lines) {
    if (l == "gct") rotated = true;
    // Four characters is the shortest show line, "() s". The substr strips the "(" and the ") s".
    if (l.size() >= 4 && l.front() == '(' && l.compare(l.size() - 3, 3, ") s") == 0) {
      std::string s = l.substr(1, l.size() - 4);
      std::string& pow = rotated ? t.ypow : t.xpow;
      if (s == "X10") pow = "X10";
      else if (raised) pow += "^" + s;
      else (rotated ? t.y : t.x).push_back(s);
      raised = false;
    }
    if (l.size() > 8 && l.compare(l.size() - 8, 8, " rmoveto") == 0) raised = true;
    if (l == "gr") rotated = false;
  }
  return t;
}

std::vector<std::string> labels(std::initializer_list<const char*> v) {
  std::vector<std::string> r;
  for (const char* s : v) r.push_back(fixed(s, 8));
  return r;
}

using Axes = Capture;

TEST_F(Axes, WorkedExamples) {
  struct Case {
    float xmin, xmax, ymin, ymax;
    float plxmin, plxmax, plymin, plymax;
    std::vector<std::string> x, y;
    const char *xpow, *ypow;
  };
  // In every case the limits are the data range padded by 4% of its width on x and 6% on y; for
  // example, 0..1000 on y gives -60..1060. Equal limits 5..5 first open to 4..6, so on y they
  // become 3.88..6.12.
  const Case cases[] = {
      {0, 1, 0, 1000, -0.04f, 1.04f, -60, 1060,
       labels({" 0.0", " 0.1", " 0.2", " 0.3", " 0.4", " 0.5", " 0.6", " 0.7", " 0.8", " 0.9", " 1.0"}),
       labels({" 0.0", " 0.2", " 0.4", " 0.6", " 0.8", " 1.0"}), "", "X10^ 3 "},
      {0, 1000, 10, 90, -40, 1040, 5.2f, 94.8f,
       labels({" 0.0", " 0.1", " 0.2", " 0.3", " 0.4", " 0.5", " 0.6", " 0.7", " 0.8", " 0.9", " 1.0"}),
       labels({"20.0", "40.0", "60.0", "80.0"}), "X10^ 3 ", ""},
      {10, 90, 5, 5, 6.8f, 93.2f, 3.88f, 6.12f,
       labels({"10.0", "20.0", "30.0", "40.0", "50.0", "60.0", "70.0", "80.0", "90.0"}),
       labels({" 4.0", " 4.5", " 5.0", " 5.5", " 6.0"}), "", ""},
      {5, 5, 0.001f, 0.005f, 3.92f, 6.08f, 0.00076f, 0.00524f,
       labels({" 4.0", " 4.2", " 4.4", " 4.6", " 4.8", " 5.0", " 5.2", " 5.4", " 5.6", " 5.8", " 6.0"}),
       labels({" 1.0", " 2.0", " 3.0", " 4.0", " 5.0"}), "", "X10^-3 "},
      {0.001f, 0.005f, 100, 900, 0.00084f, 0.00516f, 52, 948,
       labels({" 1.0", " 2.0", " 3.0", " 4.0", " 5.0"}), labels({" 2.0", " 4.0", " 6.0", " 8.0"}), "X10^-3 ",
       "X10^ 2 "},
      {100, 900, -50, -10, 68, 932, -52.4f, -7.6f,
       labels({"100.0", "200.0", "300.0", "400.0", "500.0", "600.0", "700.0", "800.0", "900.0"}),
       labels({"-50.0", "-40.0", "-30.0", "-20.0", "-10.0"}), "", ""},
  };
  for (const auto& c : cases) {
    begin('B');
    xyaxes(c.xmin, c.xmax, c.ymin, c.ymax);
    SCOPED_TRACE(testing::Message() << c.xmin << ".." << c.xmax << " by " << c.ymin << ".." << c.ymax);
    // The tolerance is 1e-5 times the expected value but never below 1e-5, so -60 allows 6e-4 and
    // 0.00076 allows 1e-5.
    EXPECT_NEAR(PLIMITS.PLXMIN, c.plxmin, 1e-5f * std::max(1.0f, std::fabs(c.plxmin)));
    EXPECT_NEAR(PLIMITS.PLXMAX, c.plxmax, 1e-5f * std::max(1.0f, std::fabs(c.plxmax)));
    EXPECT_NEAR(PLIMITS.PLYMIN, c.plymin, 1e-5f * std::max(1.0f, std::fabs(c.plymin)));
    EXPECT_NEAR(PLIMITS.PLYMAX, c.plymax, 1e-5f * std::max(1.0f, std::fabs(c.plymax)));
    auto t = texts(take());
    EXPECT_EQ(t.x, c.x);
    EXPECT_EQ(t.y, c.y);
    EXPECT_EQ(t.xpow, c.xpow);
    EXPECT_EQ(t.ypow, c.ypow);
  }
}

TEST_F(Axes, TickMarksAndLabelPositions) {
  begin('B', -1.0f, 13.0f, -1.7f, 8.3f);
  pltarea(0, 12.5f, 0, 7.5f);
  xyaxes(0, 1, 0, 1);
  auto v = take();
  // First x tick at 0.0: c = 0.04 * 12.5 / 1.08 page units from the left edge.
  float c = (0.0f - (-0.04f)) * 12.5f / 1.08f;
  // These mirror the page-to-hardcopy mapping for the window given to begin: -1..13 over 3299
  // units and -1.7..8.3 over 2549, truncated. For example, hx(0) = int(235.6) = 235 and hy(0) =
  // int(433.3) = 433.
  auto hx = [](float x) { return static_cast<int>(3299.0f * (x + 1.0f) / 14.0f); };
  auto hy = [](float y) { return static_cast<int>(2549.0f * (y + 1.7f) / 10.0f); };
  ASSERT_GE(v.size(), 12u);
  // glstyle writes "3 slw" for a normal-weight PostScript line before the first tick.
  EXPECT_EQ(v[0], "3 slw");
  // Each tick is its own path stroked with "st": up 0.2 from the bottom edge, then down 0.2 from
  // the top edge at 7.5.
  EXPECT_EQ(v[1], kvel::fmt("('n ',2I5,' m')", hx(c), hy(0.0f)));
  EXPECT_EQ(v[2], kvel::fmt("(2I5,' l')", hx(c), hy(0.2f)));
  EXPECT_EQ(v[3], "st");
  EXPECT_EQ(v[4], kvel::fmt("('n ',2I5,' m')", hx(c), hy(7.5f)));
  EXPECT_EQ(v[5], kvel::fmt("(2I5,' l')", hx(c), hy(7.3f)));
  EXPECT_EQ(v[6], "st");
  // The label starts 0.35 page units left of and below the tick's foot.
  EXPECT_EQ(v[7], kvel::fmt("('n ',2I5,' m')", hx(c - 0.35f), hy(-0.35f)));
  EXPECT_EQ(v[8], "Cf  71 sf");
  EXPECT_EQ(v[9], "( 0.0    ) s");  // (F4.1) in the first 4 of 8 columns
}

TEST_F(Axes, LabelsTooWideForEightColumnsLoseDecimalsNotDigits) {
  // A range a few 1E-5 of its magnitude wide asks for (F9.6); the labels are rounded to the
  // five decimals that 8 columns hold, not cut.
  begin('B');
  xyaxes(1000.0f, 1000.025f, 0, 1);
  auto t = texts(take());
  EXPECT_EQ(t.xpow, "X10^ 3 ");
  // Ticks 0.005 apart, divided by 1000, round to five decimals and can repeat: 1.000005 and
  // 1.00001 both print as 1.00001, and 1.000025 prints as 1.00003.
  EXPECT_EQ(t.x, labels({" 1.00000", " 1.00001", " 1.00001", " 1.00002", " 1.00002", " 1.00003"}));
}

TEST_F(Axes, LablpltFramesThePlot) {
  begin('B');
  std::vector<std::string> title = {fixed("First", 66), fixed("Second", 66), fixed("Third", 66)};
  lablplt(title, "Angle", "Counts");
  auto v = take();
  EXPECT_FLOAT_EQ(HLIMITS.HXMIN, -1.0f);
  EXPECT_FLOAT_EQ(HLIMITS.HYRNG, 10.0f);
  EXPECT_FLOAT_EQ(PLIMITS.PLXLEN, 12.5f);
  EXPECT_FLOAT_EQ(PLIMITS.PLYLEN, 7.5f);
  auto has = [&](const std::string& l) { return std::find(v.begin(), v.end(), l) != v.end(); };
  EXPECT_TRUE(has("(" + fixed("First", 66) + ") s"));
  EXPECT_TRUE(has("(" + fixed("Third", 66) + ") s"));
  EXPECT_TRUE(has("(" + fixed("Angle", 25) + ") s"));
  EXPECT_TRUE(has("(" + fixed("Counts", 25) + ") s"));
  // gltext sets the font size as itrunc(size * 5530 / HXRNG), so 39 also depends on the page width
  // in HLIMITS.
  EXPECT_TRUE(has("Cf  39 sf"));  // the third title at size 0.1
  // The frame: a move and four lines, then a stroke.
  auto it = std::find(v.begin(), v.end(), "n   235  433 m");
  ASSERT_NE(it, v.end());
  EXPECT_EQ(Lines(it, it + 6), (Lines{"n   235  433 m", " 3181  433 l", " 3181 2345 l", "  235 2345 l",
                                      "  235  433 l", "st"}));
}

}  // namespace
}  // namespace kvel::test
