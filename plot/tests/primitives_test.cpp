/*
 * Tests the hardcopy primitives one call at a time: moves and lines, line styles, text with its
 * escapes, markers, curves and error bars. Each result is compared with the exact lines written
 * for HP-GL (form A) or the PostScript forms (B to E). The Capture fixture's begin() starts a plot
 * whose page window is also its plot area. take() returns only what was written since the previous
 * check, so each expectation sees its own call's output. psunits sets a page window in which page
 * units equal PostScript units, so coordinates can be read straight off the lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "plot/pgplot_adapter.hpp"
#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "plot/tests/capture.hpp"
#include "runtime/format.hpp"

namespace kvel::test {
namespace {

using Primitives = Capture;

// Page window 0..3299 by 0..2549: PostScript units equal page units.
void psunits(Capture& c, char form = 'B') { c.begin(form, 0.0f, 3299.0f, 0.0f, 2549.0f); }

TEST_F(Primitives, PagePointsTruncateToHardcopyUnitsPerAxis) {
  struct Case {
    char form;
    bool line;
    float x, y;
    const char* want;
  };
  // With the default window -1..13 by -1.7..8.3, PostScript maps page units onto 0..3299 by
  // 0..2549: x = 6 gives 7/14 of 3299 = 1649.5, and y = 3.3 gives 5/10 of 2549 = 1274.5. HP-GL
  // maps them onto 0..10364 by 0..7961, so x = 0.5 gives 1.5/14 of 10364 = 1110.4 and y = 8.0
  // gives 7722.2.
  const Case cases[] = {
      {'A', false, -1.0f, -1.7f, " PU    0,    0;"},   // lower left corner of the page window
      {'A', true, 13.0f, 8.3f, " PD10364, 7961;"},
      {'A', true, 0.5f, 8.0f, " PD 1110, 7722;"},
      {'B', false, -1.0f, -1.7f, "n     0    0 m"},
      {'B', true, 13.0f, 8.3f, " 3299 2549 l"},
      {'B', false, 6.0f, 3.3f, "n  1649 1274 m"},     // 1649.5 and 1274.5 truncated
      {'B', true, -1.5f, -1.7f, " -117    0 l"},      // -117.8 toward zero
      {'E', false, 12.5f, 7.5f, "n  3181 2345 m"},
  };
  for (const auto& c : cases) {
    begin(c.form);
    // A move starts a new path ("n ... m") in PostScript and is a pen-up (PU) in HP-GL; a line
    // adds "l" or is a pen-down (PD).
    if (c.line) glina2(c.x, c.y);
    else gmova2(c.x, c.y);
    EXPECT_EQ(take(), Lines{c.want}) << c.form << " " << c.x << "," << c.y;
  }
}

TEST_F(Primitives, BgnplotWritesEachPlotsOwnSettings) {
  begin('A');
  // Each begin resets the plot state, so all() holds only this plot's opening settings: pen and
  // line type in HP-GL, and width 6 with a solid dash in PostScript. Form D also writes black.
  EXPECT_EQ(all(), (Lines{" IP;SP1;VS;PA;WU0", "WU1;PW0.50,1", "LT"}));
  begin('B');
  EXPECT_EQ(all(), (Lines{"6 slw", "[] 0 sd"}));
  begin('D');
  EXPECT_EQ(all(), (Lines{" 0.0 0.0 0.0 srgb", "6 slw", "[] 0 sd"}));
  // A second plot of the run starts afresh although the settings repeat the last ones.
  endplot();
  // With seen at 0, take() covers the new plot from its start.
  seen = 0;
  bgnplot();
  EXPECT_EQ(take(), (Lines{" 0.0 0.0 0.0 srgb", "6 slw", "[] 0 sd"}));
}

TEST_F(Primitives, GlstyleWritesOnlyWhatChanges) {
  begin('D');
  struct Step {
    int style, bold, colour;
    Lines want;
  };
  // Styles above 5 and colours above 7 wrap around: 6 acts as style 1 and 8 as colour 1, 10 as
  // (10-1) mod 5 + 1 = 5, and 14 as (14-1) mod 7 + 1 = 7.
  const Step steps[] = {
      {1, 1, 1, {}},                                                  // as bgnplot left it
      {6, 0, 8, {"3 slw"}},                                          // style 1, colour 1, normal
      {1, 2, 1, {"6 slw"}},                                          // any nonzero BOLD is bold
      {3, 0, 5, {" 0.8 0.4 0.0 srgb", "3 slw", "[32 8] 16 sd"}},
      {0, 0, 0, {" 0.0 0.0 0.0 srgb", "[] 0 sd"}},                   // below 1: clamped to 1
      {-4, 0, -9, {}},
      {2, 0, 2, {" 1.0 0.0 0.0 srgb", "[8 8] 0 sd"}},
      {4, 0, 3, {" 0.0 0.0 1.0 srgb", "[16 8] 8 sd"}},
      {5, 0, 4, {" 0.0 1.0 0.0 srgb", "[32 8 8 8] 16 sd"}},
      {5, 0, 6, {" 0.8 0.0 0.8 srgb"}},
      {5, 0, 7, {" 0.0 0.8 0.8 srgb"}},
      {10, 0, 14, {}},                                               // 10 -> 5, 14 -> 7
  };
  for (const auto& s : steps) {
    // glstyle compares the new settings with the ones it last wrote. It writes colour, then width,
    // then dash, and each only when it differs.
    glstyle(s.style, s.bold, s.colour);
    EXPECT_EQ(take(), s.want) << s.style << "," << s.bold << "," << s.colour;
  }
}

TEST_F(Primitives, GlstyleInMonochromeAndHpglForms) {
  begin('B');
  glstyle(1, 1, 2);  // colour remembered, not written
  EXPECT_EQ(take(), Lines{});
  // In form B the colour 2 set above is still not written; only the normal width 3 and style 4's
  // dash appear.
  glstyle(4, 0, 2);
  EXPECT_EQ(take(), (Lines{"3 slw", "[16 8] 8 sd"}));
  begin('A');
  const std::array<const char*, 5> hp = {"LT", "LT1,0.5,1", "LA1,1;LT2,2,1", "LA1,1;LT3,4,1", "LA1,1;LT4,4,1"};
  glstyle(1, 0, 1);
  EXPECT_EQ(take(), Lines{"WU1;PW0.25,1"});
  // hp[s - 1] is the line expected for style s. Style 1's plain "LT", already in force from
  // bgnplot, was not written again above.
  for (int s = 2; s <= 5; ++s) {
    glstyle(s, 0, 1);
    EXPECT_EQ(take(), Lines{hp[s - 1]});
  }
}

TEST_F(Primitives, GltextAnglesAndSizes) {
  struct Case {
    char form;
    float size, angle;
    Lines want;
  };
  // Angles are rounded to whole degrees, so -45.6 becomes -46. An angle that rounds to 0, as 0.3
  // does, is drawn without the "gct" ... "gr" bracket. HP-GL writes the direction as cosine and
  // sine: 30 degrees gives 0.86603 0.50000.
  const Case cases[] = {
      {'B', 0.16f, 0.0f, {"n     0    0 m", "Cf  63 sf", "(Hi) s"}},
      {'B', 0.18f, 90.0f, {"n     0    0 m", "Cf  71 sf", "gct", "  90 r", "(Hi) s", "gr"}},
      {'B', 0.18f, 0.3f, {"n     0    0 m", "Cf  71 sf", "(Hi) s"}},
      {'B', 0.13f, -45.6f, {"n     0    0 m", "Cf  51 sf", "gct", " -46 r", "(Hi) s", "gr"}},
      {'A', 0.16f, 0.0f, {" PU    0,    0;", "DI 1.00000 0.00000", "SI 0.19429 0.28754", "LBHi\x03"}},
      {'A', 0.16f, 30.0f, {" PU    0,    0;", "DI 0.86603 0.50000", "SI 0.19429 0.28754", "LBHi\x03"}},
  };
  for (const auto& c : cases) {
    begin(c.form);
    gltext(-1.0f, -1.7f, c.size, c.angle, "Hi");
    EXPECT_EQ(take(), c.want) << c.form << " " << c.angle;
  }
}

TEST_F(Primitives, GltextLongTextsCutOnlyInPostScript) {
  std::string text(200, 'x');
  begin('B');
  gltext(0, 0, 0.16f, 0, text);
  auto ps = take();
  ASSERT_EQ(ps.size(), 3u);
  // PostScript keeps the first 128 of the 200 characters, while HP-GL writes all 200 followed by
  // the \x03 that ends the label.
  EXPECT_EQ(ps[2], "(" + std::string(128, 'x') + ") s");
  begin('A');
  gltext(0, 0, 0.16f, 0, text);
  auto hp = take();
  ASSERT_EQ(hp.size(), 4u);
  EXPECT_EQ(hp[3], "LB" + text + "\x03");
}

TEST_F(Primitives, TextCannotBreakOutOfItsString) {
  // "\z" is no escape: its backslash is printed.
  const std::string text = std::string("a(b)c\\z") + "\x01" + "\x1b" + "\x03" + ")showpage(";
  begin('B');
  gltext(0, 0, 0.16f, 0, text);
  // PostScript puts a backslash before parentheses and backslashes and writes control characters
  // as three octal digits, so ")showpage(" stays inside the string.
  EXPECT_EQ(take().back(), "(a\\(b\\)c\\\\z\\001\\033\\003\\)showpage\\() s");
  begin('A');
  gltext(0, 0, 0.16f, 0, text);
  // HP-GL has no escapes: each control character becomes a blank, so the \x03 in the text cannot
  // end the label early.
  EXPECT_EQ(take().back(), "LBa(b)c\\z   )showpage(\x03");
}

// The screen's escapes drawn in the hardcopy: superscripts and subscripts raised or lowered
// in a smaller size, Greek letters in the Symbol font, "\\" one backslash; HP-GL writes plain
// text. Each case: the text, the PostScript and EPS lines after the move and the font line of
// size 63, and the HP-GL label.
TEST_F(Primitives, TextEscapesAsTheScreenDrawsThem) {
  struct Case {
    const char* text;
    Lines ps;
    const char* hpgl;
  };
  // At size 63 a superscript moves up 32 and switches to size 37. Two subscripts in a row are
  // written as one move of 50 down, and the size shrinks twice to 22.
  const Case cases[] = {
      {"X10\\u 4", {"(X10) s", "0   32 rmoveto", "Cf  37 sf", "( 4) s"}, "X10^4"},
      {"X10\\u-3 ", {"(X10) s", "0   32 rmoveto", "Cf  37 sf", "(-3 ) s"}, "X10^-3 "},
      {"X10\\u**", {"(X10) s", "0   32 rmoveto", "Cf  37 sf", "(**) s"}, "X10^**"},
      {"Sin(\\gH/\\gl)",
       {"(Sin\\() s", "/Symbol findfont  63 sf", "(Q) s", "Cf  63 sf", "(/) s", "/Symbol findfont  63 sf", "(l) s",
        "Cf  63 sf", "(\\)) s"},
       "Sin(Theta/lambda)"},
      // Down from a superscript is the baseline again; two levels down shrink twice.
      {"a\\ub\\dc\\d\\di", {"(a) s", "0   32 rmoveto", "Cf  37 sf", "(b) s", "0  -32 rmoveto", "Cf  63 sf", "(c) s",
                            "0  -50 rmoveto", "Cf  22 sf", "(i) s"},
       "a^bc_i"},
      {"\\\\u (1\\\\2)", {"(\\\\u \\(1\\\\2\\)) s"}, "\\u (1\\2)"},
      // An unknown Greek letter, an unknown escape and a backslash at the end stand as typed.
      {"\\gJ\\q\\", {"(\\\\gJ\\\\q\\\\) s"}, "\\gJ\\q\\"},
      {"", {"() s"}, ""},
      {"\\u", {"() s"}, ""},
  };
  for (const auto& c : cases) {
    Lines want = {"n     0    0 m", "Cf  63 sf"};
    want.insert(want.end(), c.ps.begin(), c.ps.end());
    // All four PostScript forms must give the same lines; HP-GL is checked only by its label, the
    // last line.
    for (char form : {'B', 'C', 'D', 'E'}) {
      begin(form);
      gltext(-1.0f, -1.7f, 0.16f, 0, c.text);
      EXPECT_EQ(take(), want) << c.text << " " << form;
    }
    begin('A');
    gltext(0, 0, 0.16f, 0, c.text);
    EXPECT_EQ(take().back(), "LB" + std::string(c.hpgl) + "\x03") << c.text;
  }
  // Rotated, the runs are drawn inside the rotation.
  begin('B');
  // At size 71 the superscript's move and size scale with it, to 36 and 42.
  gltext(-1.0f, -1.7f, 0.18f, 90.0f, "X10\\u 4");
  EXPECT_EQ(take(), (Lines{"n     0    0 m", "Cf  71 sf", "gct", "  90 r", "(X10) s", "0   36 rmoveto", "Cf  42 sf",
                           "( 4) s", "gr"}));
}

TEST(Setmrk, RefusedTypesAndSizes) {
  struct Case {
    int type;
    float size;
    int wtype;
    float wsize;
  };
  // Each case lists the requested type and size, then the type and size setmrk must leave. Type 7
  // or -1 becomes 0, and size -1 becomes 0.01, while size 0 stands. The marker state carries over
  // from one case to the next.
  const Case cases[] = {{3, 0.2f, 3, 0.2f}, {7, 0.2f, 0, 0.2f}, {-1, 0.5f, 0, 0.5f},
                        {2, -1.0f, 2, 0.01f}, {5, 0.0f, 5, 0.0f}};
  for (const auto& c : cases) {
    setmrk(c.type, c.size);
    EXPECT_EQ(MARKER.MRKTYP, c.wtype);
    EXPECT_FLOAT_EQ(MARKER.MRKSIZ, c.wsize);
  }
}

TEST_F(Primitives, MarkersOfEveryType) {
  // At size 20 each marker reaches 10 either side of (100, 200): type 0 is a 1 by 1 dot, 1 a
  // vertical bar, 2 a plus, 3 a diagonal cross, 4 a square and 5 a diamond. Every marker ends with
  // a move back to its point.
  const std::array<Lines, 6> want = {{
      {"n   100  200 m", " 1 1 rlineto", "st", "n   100  200 m"},
      {"n   100  190 m", "  100  210 l", "st", "n   100  200 m"},
      {"n   100  190 m", "  100  210 l", "st", "n    90  200 m", "  110  200 l", "st", "n   100  200 m"},
      {"n    90  190 m", "  110  210 l", "st", "n   110  190 m", "   90  210 l", "st", "n   100  200 m"},
      {"n    90  190 m", "  110  190 l", "  110  210 l", "   90  210 l", "   90  190 l", "st", "n   100  200 m"},
      {"n    90  200 m", "  100  190 l", "  110  200 l", "  100  210 l", "   90  200 l", "st", "n   100  200 m"},
  }};
  psunits(*this);
  for (int t = 0; t <= 5; ++t) {
    setmrk(t, 20.0f);
    gmrker(100.0f, 200.0f);
    EXPECT_EQ(take(), want[t]) << "type " << t;
  }
  begin('A');
  setmrk(0, 0.1f);
  gmrker(-1.0f, -1.7f);
  // In HP-GL a dot is a pen-down and pen-up at the point.
  EXPECT_EQ(take(), (Lines{" PU    0,    0;", "PD;PU;", " PU    0,    0;"}));
}

TEST_F(Primitives, ErrorCrossIsAtLeastMarkerSize) {
  psunits(*this);
  setmrk(0, 20.0f);
  // Each arm of the cross is half its error or half the marker size, whichever is larger. Zero
  // errors give 10 from size 20; errors 40 and 60 give arms of 20 and 30.
  gemrker(100.0f, 200.0f, 0.0f, 0.0f);
  EXPECT_EQ(take(), (Lines{"n   100  190 m", "  100  210 l", "st", "n    90  200 m", "  110  200 l", "st",
                           "n   100  200 m"}));
  gemrker(100.0f, 200.0f, 40.0f, 60.0f);
  EXPECT_EQ(take(), (Lines{"n   100  170 m", "  100  230 l", "st", "n    80  200 m", "  120  200 l", "st",
                           "n   100  200 m"}));
}

TEST_F(Primitives, CurveThinningAndMarkers) {
  const std::array<float, 10> x = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100};
  const std::array<float, 10> y = {5, 10, 15, 20, 25, 30, 35, 40, 45, 50};
  psunits(*this);
  gcurve(x, y, 10, 3);  // points 1, 2, 5, 8; left unstroked
  EXPECT_EQ(take(), (Lines{"n    10    5 m", "   20   10 l", "   50   25 l", "   80   40 l"}));
  // With 0 every point is joined and the path stroked: a move, nine lines and "st".
  gcurve(x, y, 10, 0);
  auto all10 = take();
  ASSERT_EQ(all10.size(), 11u);
  EXPECT_EQ(all10[9], "  100   50 l");
  EXPECT_EQ(all10[10], "st");
  setmrk(0, 1.0f);
  // A negative step marks the same thinned points (indices 0, 1, 4 and 7) with dots instead of
  // joining them.
  gcurve(x, y, 10, -3);
  Lines want;
  for (int i : {0, 1, 4, 7}) {
    // "(2I5)" writes the two coordinates in five columns each, as the move lines show them.
    std::string p = kvel::fmt("(2I5)", static_cast<int>(x[i]), static_cast<int>(y[i]));
    want.insert(want.end(), {"n " + p + " m", " 1 1 rlineto", "st", "n " + p + " m"});
  }
  EXPECT_EQ(take(), want);
  // A single point; a count beyond the arrays is held to them.
  gcurve(x, y, 1, 0);
  EXPECT_EQ(take(), (Lines{"n    10    5 m", "st"}));
  gcurve(x, y, 25, 0);
  EXPECT_EQ(take().size(), 11u);
}

TEST_F(Primitives, DataOutsideTheLimitsLiesOnTheEdge) {
  psunits(*this);
  PLIMITS.PLXMIN = 0;
  PLIMITS.PLXMAX = 10;
  PLIMITS.PLYMIN = 0;
  PLIMITS.PLYMAX = 1;
  // Data limits 0..10 by 0..1 map onto 1000..2000 by 500..1500. (-5, 0.5) lands on the left edge
  // at 1000, 1000; (5, 2) on the top at 1500, 1500; (25, -1) in the corner at 2000, 500.
  pltarea(1000.0f, 2000.0f, 500.0f, 1500.0f);
  const std::array<float, 3> x = {-5.0f, 5.0f, 25.0f};
  const std::array<float, 3> y = {0.5f, 2.0f, -1.0f};
  gcurve(x, y, 3, 0);
  EXPECT_EQ(take(), (Lines{"n  1000 1000 m", " 1500 1500 l", " 2000  500 l", "st"}));
}

TEST_F(Primitives, ColouredMarkersAndErrorBars) {
  const std::array<float, 3> x = {100, 200, 300};
  const std::array<float, 3> y = {100, 200, 300};
  const std::array<int, 3> col = {2, 2, 3};
  psunits(*this, 'D');
  setmrk(0, 1.0f);
  // Each point gets a dot in its own colour. A colour is written only when it changes, so colours
  // 2, 2 and 3 give red once and blue once.
  gccurve(x, y, col, 3, -1);
  auto v = take();
  ASSERT_GE(v.size(), 3u);
  EXPECT_EQ(v[0], " 1.0 0.0 0.0 srgb");
  EXPECT_EQ(v[1], "3 slw");
  EXPECT_EQ(std::count(v.begin(), v.end(), " 1.0 0.0 0.0 srgb"), 1);
  EXPECT_EQ(std::count(v.begin(), v.end(), " 0.0 0.0 1.0 srgb"), 1);
  EXPECT_EQ(std::count(v.begin(), v.end(), " 1 1 rlineto"), 3);
  // Error bars joined by a line: each joining segment is stroked before its cross.
  PLIMITS.PLXMIN = 0;
  // These limits equal the page window, so data units are PostScript units.
  PLIMITS.PLXMAX = 3299;
  PLIMITS.PLYMIN = 0;
  PLIMITS.PLYMAX = 2549;
  const std::array<float, 2> ex = {20, 20}, ey = {0, 0};
  setmrk(0, 0.0f);
  // With x error 20, y error 0 and marker size 0, each cross has horizontal arms of 10 and a
  // vertical arm of zero length, from 100 to 100.
  gecurve(std::span<const float>(x.data(), 2), std::span<const float>(y.data(), 2), ex, ey, 2, 0);
  EXPECT_EQ(take(), (Lines{"n   100  100 m", "n   100  100 m", "  100  100 l", "st", "n    90  100 m", "  110  100 l",
                           "st", "n   100  100 m", "  200  200 l", "st", "n   200  200 m", "  200  200 l", "st",
                           "n   190  200 m", "  210  200 l", "st", "n   200  200 m", "st"}));
}

TEST_F(Primitives, HardcopySuspendedAndHpglNeedsNoStroke) {
  begin('A');
  // psflush in HP-GL form writes nothing.
  psflush();
  EXPECT_EQ(take(), Lines{});
  begin('B');
  grhcoff();
  // Between grhcoff and grhcon the move and the text reach no hardcopy line, so the line drawn
  // after grhcon appears as a bare "l".
  gmova2(0, 0);
  gltext(0, 0, 0.1f, 0, "screen only");
  grhcon();
  glina2(-1.0f, -1.7f);
  EXPECT_EQ(take(), Lines{"    0    0 l"});
}

TEST_F(Primitives, NoScreenCallsWithoutAScreen) {
  // With screen option Z the count from pgcalls() must not move. The hardcopy is still finished by
  // endplot and endgrf.
  long before = pgcalls();
  begin('D');
  glstyle(3, 0, 4);
  gltext(1, 1, 0.1f, 45, "t");
  setmrk(5, 0.1f);
  gmrker(2, 2);
  endplot();
  endgrf();
  EXPECT_EQ(pgcalls(), before);
  EXPECT_TRUE(exists("CAP.PS"));
}

}  // namespace
}  // namespace kvel::test
