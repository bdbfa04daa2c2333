// The range and scaling dialogue asked after each curve plot, through its test driver.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string RANGEQ = " Give X-min and X-max for next plot\n  (default plot=\"0 0\" & <CR> for no plot) >";
const std::string XMAXQ = " Give X-max for new plot >";
const std::string SCALEQ = " Type of scaling desired (<?>,A,R,S) >";

std::string result(const char* typ, const char* tmin, const char* tmax, const char* ymin = "  -99.000",
                   const char* ymax = "  -99.000") {
  return std::string("\n SCLTYP=") + typ + " TMIN=" + tmin + " TMAX=" + tmax + " YMINN=" + ymin + " YMAXN=" + ymax +
         "\n";
}

TEST(PlotScal, DialogueRows) {
  // Full range 0..100, current limits 10..50, current y limits 0..100.
  struct Row {
    const char* typed;
    std::string transcript;
  };
  const Row rows[] = {
      {"5 20\nA\n", RANGEQ + SCALEQ + result("A", "    5.000", "   20.000")},
      {"0 0\nS\n", RANGEQ + SCALEQ + result("S", "    0.000", "  100.000")},
      // An empty line: no further plot.
      {"\n", RANGEQ + result(" ", "   10.000", "   10.000")},
      {"/\na\n", RANGEQ + SCALEQ + result("A", "   10.000", "   50.000")},
      // "," keeps the current lower limit; the upper one is asked for.
      {",\n60\nA\n", RANGEQ + XMAXQ + SCALEQ + result("A", "   10.000", "   60.000")},
      // Answers typed ahead on one line answer all three questions.
      {"-5 -3 s\n", RANGEQ + result("S", "   -5.000", "   -3.000")},
      {"20 5\n8 9\nA\n", RANGEQ + " TMIN must be smaller than TMAX. Try again\n" + RANGEQ + SCALEQ +
                             result("A", "    8.000", "    9.000")},
      {"abc\n12 30 a\n", RANGEQ + " *** Uninterpretable string abc          - ERROR - ***\n" + RANGEQ +
                             result("A", "   12.000", "   30.000")},
      {"1 2 x\nA\n", RANGEQ + " A = automatic, R = revise, S = same Y-axis scaling\n" + SCALEQ +
                         result("A", "    1.000", "    2.000")},
      {"1 2 ?\nr\n3 4\n", RANGEQ + " A = automatic, R = revise, S = same Y-axis scaling\n" + SCALEQ +
                               " Enter new YMIN and YMAX >" + result("R", "    1.000", "    2.000", "    3.000", "    4.000")},
      // R with the defaults 0 and 100 kept by "/"; a reversed pair is refused.
      {"1 2 r /\n", RANGEQ + result("R", "    1.000", "    2.000", "    0.000", "  100.000")},
      {"1 2 r\n10\n5\n20 80\n", RANGEQ + " Enter new YMIN and YMAX > Enter new YMAX > YMIN must be less than YMAX, try again\n" +
                                    " Enter new YMIN and YMAX >" + result("R", "    1.000", "    2.000", "   20.000", "   80.000")},
  };
  for (const auto& row : rows) {
    ScratchDir dir("psc");
    auto r = run(program("drv_plot_scal"), {"0", "100", "10", "50", "0", "100"}, row.typed);
    EXPECT_EQ(r.status, 0) << row.typed;
    EXPECT_EQ(r.out, row.transcript) << row.typed;
  }
}

}  // namespace
}  // namespace kvel::test
