/*
 * Tests how a plot is framed in its PostScript hardcopy: lines copied at endplot, a trailer
 * written once, and nothing reaching the hardcopy while no plot is open.
 */
#include <gtest/gtest.h>

#include <string>

#include "plot/plot.hpp"
#include "plot/plotstate.hpp"
#include "plot/tests/capture.hpp"
#include "runtime/units.hpp"

namespace kvel::test {
namespace {

using Framing = Capture;

TEST_F(Framing, CopyDropsTrailingBlanksKeepingOne) {
  begin('B');
  writeline(PAPER.IUTMP, "");
  writeline(PAPER.IUTMP, "abc   ");
  writeline(PAPER.IUTMP, "     ");
  endplot();
  // endplot copies the temporary lines into the hardcopy, then deletes the temporary file and
  // clears its unit.
  EXPECT_FALSE(exists(tempname("PLOTFL.TMP")));
  EXPECT_EQ(PAPER.IUTMP, 0);
  endgrf();
  endgrf();  // the file is finished once
  std::string ps = readfile("CAP.PS");
  // The empty line and the all-blank line each become one blank, and "abc   " loses its trailing
  // blanks.
  EXPECT_NE(ps.find("[] 0 sd\n \nabc\n \nshowpage\n%%Trailer\n%%Pages: 1\n"), std::string::npos) << ps;
  EXPECT_EQ(ps.size() - ps.rfind("%%Trailer"), std::string("%%Trailer\n%%Pages: 1\n").size());
  EXPECT_EQ(PAPER.IUHRD, 0);
}

TEST_F(Framing, HardcopyOnlyWhileAPlotIsOpen) {
  begin('B');
  endplot();
  // Between plots nothing reaches a hardcopy, even with its output resumed.
  grhcon();
  gmova2(1, 1);
  glstyle(2, 0, 2);
  EXPECT_EQ(PAPER.IUTMP, 0);
  bgnplot();
  // With seen at 0, take() returns the whole new temporary file, which holds only what bgnplot
  // wrote.
  seen = 0;
  EXPECT_EQ(take(), (Lines{"6 slw", "[] 0 sd"}));
}

}  // namespace
}  // namespace kvel::test
