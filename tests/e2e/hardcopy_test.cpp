// The hardcopy draws the texts as the screen draws them: the standards plot of the shipped
// example and an X-ray form-factor plot, rendered by Ghostscript's text extraction, show the
// power of ten with its exponent raised in a smaller size and the form-factor axis with the
// Greek letters theta and lambda; their HP-GL labels hold plain text without escapes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// One run of text as Ghostscript draws it: font, size, the baseline's two ends, the text
// (characters outside ASCII as "&#x<hex>;").
struct Span {
  std::string font;
  double size = 0;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::string text;
};

std::string attr(const std::string& line, const std::string& name) {
  const std::size_t p = line.find(name + "=\"");
  if (p == std::string::npos) return "";
  const std::size_t b = p + name.size() + 2;
  return line.substr(b, line.find('"', b) - b);
}

std::vector<Span> spans(const std::string& file) {
  RunResult r = run("/usr/bin/gs", {"-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=txtwrite", "-dTextFormat=0",
                                    "-sOutputFile=-", file},
                    "");
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<Span> v;
  for (const std::string& l : splitlines(r.out)) {
    if (l.rfind("<span ", 0) == 0) {
      Span s;
      s.font = attr(l, "font");
      s.size = std::atof(attr(l, "size").c_str());
      std::sscanf(attr(l, "bbox").c_str(), "%lf %lf %lf %lf", &s.x0, &s.y0, &s.x1, &s.y1);
      v.push_back(s);
    } else if (l.rfind("<char ", 0) == 0 && !v.empty()) {
      v.back().text += attr(l, "c");
    }
  }
  return v;
}

std::string trimmed(std::string s) {
  s = rtrim(s);
  return s.substr(std::min(s.find_first_not_of(' '), s.size()));
}

RunResult difcon(const std::string& answers) {
  return run(program("DIFCON"), {"CAD4DEMO"}, answers, {"DISPLAY=", "kvel=" + sourcedir() + "/tests/fixtures/kvel"});
}

// The example's answers with the hardcopy kind KIND in place of its "B".
std::string demoanswers(char kind) {
  std::string s;
  for (const std::string& l : splitlines(example("CAD4DEMO.ANS")))
    s += (l.rfind("B ", 0) == 0 ? std::string(1, kind) : l) + "\n";
  return s;
}

TEST(Hardcopy, StandardsPlotRaisesThePowerOfTen) {
  ScratchDir dir("hcstd");
  copyexamples();
  RunResult r = difcon(demoanswers('B'));
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  const std::string ps = readfile("CAD4DEMO.PS");
  EXPECT_HASNOT(ps, "\\\\u");
  const auto v = spans("CAD4DEMO.PS");
  int powers = 0;
  for (std::size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i].text != "X10") continue;
    ++powers;
    const Span &base = v[i], &exp = v[i + 1];
    EXPECT_EQ(trimmed(exp.text), "4");
    EXPECT_LT(exp.size, 0.7 * base.size);
    // The exponent's baseline lies off the line of "X10", across the direction of the text,
    // by about half the size of "X10".
    const double dx = base.x1 - base.x0, dy = base.y1 - base.y0;
    const double len = std::hypot(dx, dy);
    ASSERT_GT(len, 0);
    const double across = std::fabs(((exp.x0 - base.x0) * dy - (exp.y0 - base.y0) * dx) / len);
    EXPECT_NEAR(across, 0.5 * base.size, 0.25 * base.size) << exp.x0 << " " << exp.y0;
  }
  EXPECT_GT(powers, 0) << r.out;
}

TEST(Hardcopy, FormFactorAxisInGreekLetters) {
  ScratchDir dir("hcff");
  writeexp("T.EXP", {{"     VERSION", "    6"},
                     {"      DESCR ", "  Hardcopy"},
                     {" AFAC FE    ", "11.0000 4.5000 7.0000 0.3000 3.5000 15.000 2.0000 70.000 1.5000"},
                     {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  RunResult r = run(program("drv_editors_ff"), {"T", "edtxff"}, "FE\nP\nz\nb\n\nX\n", {"DISPLAY="});
  ASSERT_EQ(r.status, 0) << r.out;
  const auto v = spans("Form Factor.PS");
  std::size_t i = 0;
  while (i < v.size() && v[i].text != "Sin(") ++i;
  ASSERT_LE(i + 4, v.size() - 1) << r.out;
  EXPECT_EQ(v[i + 1].text, "&#x398;");  // capital theta
  EXPECT_EQ(v[i + 1].font, "Symbol");
  EXPECT_EQ(v[i + 2].text, "/");
  EXPECT_EQ(v[i + 3].text, "&#x3bb;");  // lambda
  EXPECT_EQ(v[i + 3].font, "Symbol");
  EXPECT_EQ(rtrim(v[i + 4].text), ")");
  EXPECT_EQ(v[i + 4].font, "Courier");
}

TEST(Hardcopy, HpglLabelsArePlainText) {
  ScratchDir dir("hchgl");
  copyexamples();
  RunResult r = difcon(demoanswers('A'));
  ASSERT_EQ(r.err, DIFCONOK) << r.out;
  std::string hgl = readfile("CAD4DEMO.HGL");
  EXPECT_HAS(hgl, "LBX10^4 \x03");
  EXPECT_HASNOT(hgl, "\\");

  writeexp("T.EXP", {{"     VERSION", "    6"},
                     {"      DESCR ", "  Hardcopy"},
                     {" AFAC FE    ", "11.0000 4.5000 7.0000 0.3000 3.5000 15.000 2.0000 70.000 1.5000"},
                     {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  r = run(program("drv_editors_ff"), {"T", "edtxff"}, "FE\nP\nz\na\n\nX\n", {"DISPLAY="});
  ASSERT_EQ(r.status, 0) << r.out;
  hgl = readfile("Form Factor.HGL");
  EXPECT_HAS(hgl, "LBSin(Theta/lambda)");
  EXPECT_HASNOT(hgl, "\\");
}

}  // namespace
}  // namespace kvel::test
