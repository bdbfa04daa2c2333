// The form-factor editors through their test driver: answers on standard input, the
// transcript, the stop and the records of the experiment file checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Records = std::vector<std::pair<std::string, std::string>>;

// Invented coefficients (not taken from any table): FE+3 X-ray, and a <j0>/<j2> pair.
const std::string FE3 = " 9.5000 4.2000 6.2000 0.4000 3.1000 12.500 1.4000 60.000 0.8000";
const std::string FE = "11.0000 4.5000 7.0000 0.3000 3.5000 15.000 2.0000 70.000 1.5000";
const std::string FENEU = " 55.847 0.954 ABS 2.560 COLUMNS 14 TO 68 KEPT AS THEY ARE ......";
const std::string FE3M = " 0.4000 14.000 0.3000 6.0000 0.3000 2.5000 0.0000 0.0000 0.0000";
const std::string FE3N = " 1.5000 20.000 1.2000 7.0000 0.4000 2.8000 0.0000 0.0000 0.0100 1.50";

Records base() {
  return {{"     VERSION", "    6"},
          {"      DESCR ", "  Form factor tests"},
          {" AFAC FE    ", FE},
          {" AFAC FE_   ", FENEU},
          {" AFAC FE+3  ", FE3},
          {" AFAC FE+3 M", FE3M},
          {" AFAC FE+3 N", FE3N},
          {" AFAC CO    ", FE},
          {" FFX  QA    ", "    2"},
          {" FFX  QA   1", "     1.0     1.0"},
          {" STLX QA   1", "     0.0     2.0"},
          {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The live records of the experiment file: key -> text (68 characters).
std::map<std::string, std::string> live() {
  std::map<std::string, std::string> m;
  for (const auto& [k, t] : readexprecords("T.EXP"))
    if (k != std::string(12, '~')) m[k] = t;
  return m;
}

std::string pad(const std::string& s, std::size_t n) {
  std::string r = s.substr(0, n);
  r.resize(n, ' ');
  return r;
}

// Runs the driver on T.EXP (made from RECS) with the answers; no X display.
RunResult ff(const std::string& what, const std::string& input, const Records& recs = base()) {
  if (!exists("T.EXP")) writeexp("T.EXP", recs);
  return run(program("drv_editors_ff"), {"T", what}, input, {"DISPLAY="});
}

// Prompts as printed: the line reader puts a blank before each.
const std::string ENDED = "STOP Form factor driver ended statement executed\n";
const std::string MENU = "  Form factor editing options - (<?>,M,N,R,S,X) >";
const std::string XMENU0 = "  X-ray form factor editing options - (<?>,A,C,E,L,P,R,U,X) >";
const std::string XMENU1 = "  X-ray form factor editing options - (<?>,A,C,E,F,L,P,R,U,X) >";
const std::string XMENUQ = "  X-ray form factor editing options - (<?>,A,E,L,P,R,U,X) >";
const std::string DMENU = "  Form factor data editing options - (<?>,D,I,L,M,R,X) >";
const std::string NMENU = "  Neutron form factor editing options - (<?>,A,B,L,X) >";
const std::string NMENUQ = "  Neutron form factor editing options - (<?>,A,B,L,P,R,U,X) >";
const std::string MMENU0 = " Magnetic form factor editing options - (<?>,A,C,E,G,L,P,R,U,X) >";
const std::string MMENU1 = " Magnetic form factor editing options - (<?>,A,C,E,F,G,L,P,R,U,X) >";
const std::string FILEQ = "  Enter form factor file name ($,QUIT) >";

std::string count(int n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, ' ') + s;
}

int occurrences(const std::string& s, const std::string& what) {
  int n = 0;
  for (std::size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
  return n;
}

// A data file of points (s, f), one a line.
void datafile(const std::string& name, const std::vector<std::pair<double, double>>& pts) {
  std::string t;
  char buf[64];
  for (auto [s, f] : pts) {
    std::snprintf(buf, sizeof buf, "%.6f %.6f\n", s, f);
    t += buf;
  }
  writefile(name, t);
}

// f(s) of a coefficient set A1, B1, ..., A4, B4, C.
double fval(const std::vector<double>& c, double s) {
  double f = c[8];
  for (int i = 0; i < 4; ++i) f += c[2 * i] * std::exp(-c[2 * i + 1] * s * s);
  return f;
}

std::vector<double> fields(const std::string& text, int n, int w) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(std::atof(text.substr(static_cast<std::size_t>(i * w), static_cast<std::size_t>(w)).c_str()));
  return v;
}

// ---- The menu ------------------------------------------------------------------------------

TEST(FormFactorMenu, HelpIllegalOptionAndExit) {
  ScratchDir dir("ff");
  auto r = ff("edtff", "?\nq\n\nX\n");
  EXPECT_EQ(r.status, 0);
  const std::string help =
      "  <?> - Type this help listing\n"
      "  M   - Edit magnetic form factor info\n"
      "  N a _ Edit the neutron scattering length of atom type \"a\"\n"
      "  R   - Edit X-ray form factor info\n"
      "  S   - Edit solvent scattering info\n"
      "  X   - Exit to least squares menu\n";
  EXPECT_EQ(r.out, MENU + help + MENU + " *** Illegal option - Q - try again ***\n" + help + MENU + help + MENU);
  EXPECT_EQ(r.err, ENDED);
}

TEST(FormFactorMenu, EachCommandReachesItsEditorAndReturns) {
  ScratchDir dir("ff");
  // R with the type typed ahead; N and M ask their own type question; S the solvent editor
  // (no histograms here, so it returns at once).
  auto r = ff("edtff", "R FE+3\nX\nN FE\nX\nM FE+3\nX\nS\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, ENDED);
  EXPECT_NE(r.out.find(" X-ray form-factor coeffs.  for FE are"), std::string::npos);
  EXPECT_NE(r.out.find(" The current neutron scattering length is 0.954"), std::string::npos);
  EXPECT_NE(r.out.find(" <j0> Magnetic form-factor coeffs. for FE+3 are"), std::string::npos);
  EXPECT_NE(r.out.find(" Editing solvent scattering factors"), std::string::npos);
  EXPECT_EQ(occurrences(r.out, MENU), 5);
}

// ---- The X-ray editor ----------------------------------------------------------------------

TEST(XrayEditor, CoefficientsListedChangedOnOneLineAndWritten) {
  ScratchDir dir("ff");
  auto r = ff("edtxff", "FE+3\nC 1.5 2.25 -0.5 3 4 5 6 7 0.125\nU\nX\n");
  EXPECT_EQ(r.status, 0);
  const std::string form =
      " F-factor is expressed in the form : \n"
      " A(I)*EXP(-B(I)*SQ) + C , I=1 to 4\n"
      " where SQ is (Sin theta/lambda)**2 \n";
  EXPECT_EQ(r.out, "  Enter atom type (QA,.. for special) >" + form +
                       " X-ray form-factor coeffs.  for FE are\n"
                       " A1,B1,A2,B2  =   9.50000   4.20000   6.20000   0.40000\n"
                       " A3,B3,A4,B4,C=   3.10000  12.50000   1.40000  60.00000   0.80000\n"
                       " ff(0) =   21.00000\n" +
                       XMENU0 + form +
                       " X-ray form-factor coeffs.  for FE are\n"
                       " A1,B1,A2,B2  =   1.50000   2.25000  -0.50000   3.00000\n"
                       " A3,B3,A4,B4,C=   4.00000   5.00000   6.00000   7.00000   0.12500\n"
                       " ff(0) =   11.12500\n" +
                       XMENU0 + XMENU0);
  // (9F7.4): columns 64-68 blank, the rest of the file untouched.
  auto m = live();
  EXPECT_EQ(m[" AFAC FE+3  "], pad(" 1.5000 2.2500-0.5000 3.0000 4.0000 5.0000 6.0000 7.0000 0.1250", 68));
  EXPECT_EQ(m[" AFAC FE    "], pad(FE, 68));
}

TEST(XrayEditor, UnknownAndOneLetterTypesAreOrdinaryWithZeroCoefficients) {
  ScratchDir dir("ff");
  // "Q" alone is an ordinary type; U creates its record.
  auto r = ff("edtxff", "Q\nU\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Atom  Q   not known - a new type will be defined\n"), std::string::npos);
  EXPECT_NE(r.out.find(" X-ray form-factor coeffs.  for  Q are\n"), std::string::npos);
  EXPECT_NE(r.out.find(" ff(0) =    0.00000\n"), std::string::npos);
  EXPECT_EQ(live()[" AFAC  Q    "], pad(" 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000", 68));
}

TEST(XrayEditor, RefusedCommandsShowTheHelpThenTheList) {
  ScratchDir dir("ff");
  // F without points (ordinary type), then C and F for a special type.
  auto r = ff("edtxff", "FE\nF\nA QA\nC\nF\nX\n");
  EXPECT_EQ(r.status, 0);
  const std::string ordhelp =
      "  <?> - Type this help listing\n"
      "  A a - Edit X-ray form factor data for atom type \"a\"\n"
      "  C   - Change values of coefficients \n"
      "  E   - Edit form factor data\n"
      "  L   - List the current values and information\n"
      "  R   - Read form factor data from file \n"
      "  P   - Plot form factor curve\n"
      "  U   - Update experiment file with form factor\n"
      "  X   - Exit to least squares editing menu\n";
  const std::string sphelp =
      "  <?> - Type this help listing\n"
      "  A a - Edit X-ray form factor data for atom type \"a\"\n"
      "  E   - Edit form factor data\n"
      "  L   - List the current values and information\n"
      "  R   - Read form factor data from file \n"
      "  P   - Plot form factor curve\n"
      "  U   - Update experiment file with form factor\n"
      "  X   - Exit to least squares editing menu\n";
  const std::string table =
      " Special form factor table is used\n"
      " sth/l    ff   sth/l    ff   sth/l    ff   sth/l    ff   sth/l    ff  \n"
      " 0.000   1.000 2.000   1.000\n";
  EXPECT_NE(r.out.find(XMENU0 + " *** Illegal option - F - try again ***\n" + ordhelp +
                       " F-factor is expressed in the form : \n"),
            std::string::npos);
  EXPECT_NE(r.out.find(XMENU0 + table + XMENUQ + " *** Illegal option - C - try again ***\n" + sphelp + table +
                       XMENUQ + " *** Illegal option - F - try again ***\n" + sphelp + table + XMENUQ),
            std::string::npos);
}

TEST(XrayEditor, SpecialTablesOfNineAndSeventeenPointsWrittenAndReadBack) {
  for (int n : {9, 17}) {
    SCOPED_TRACE(n);
    ScratchDir dir("ff");
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < n; ++i) pts.push_back({0.1 * i, 10.0 - 0.5 * i});
    datafile("qb.dat", pts);
    auto r = ff("edtxff", "QB\nR\nqb.dat\nU\nX\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" Reading from data file: " + pad("qb.dat", 80) + "\n" + count(n) + " points in file.\n"),
              std::string::npos);
    auto m = live();
    const int nrec = (n - 1) / 8 + 1;
    EXPECT_EQ(rtrim(m[" FFX  QB    "]), "   " + count(n).substr(1));
    for (int ii = 1; ii <= nrec; ++ii) {
      std::string stl, f;
      char buf[16];
      for (int k = 8 * (ii - 1); k < std::min(8 * ii, n); ++k) {
        std::snprintf(buf, sizeof buf, "%8.4f", pts[k].first);
        stl += buf;
        std::snprintf(buf, sizeof buf, "%8.4f", pts[k].second);
        f += buf;
      }
      const std::string no = (ii < 10 ? " " : "") + std::to_string(ii);
      EXPECT_EQ(m[" STLX QB  " + no], pad(stl, 68));
      EXPECT_EQ(m[" FFX  QB  " + no], pad(f, 68));
    }
    EXPECT_EQ(m.count(" FFX  QB   " + std::to_string(nrec + 1)), 0u);
    // A new entry reads the table back.
    auto back = ff("edtxff", "QB\nX\n");
    std::string list = " Special form factor table is used\n"
                       " sth/l    ff   sth/l    ff   sth/l    ff   sth/l    ff   sth/l    ff  \n";
    char buf2[32];
    for (int k = 0; k < n; ++k) {
      std::snprintf(buf2, sizeof buf2, "%6.3f%8.3f", pts[k].first, pts[k].second);
      list += buf2;
      if (k % 5 == 4 || k == n - 1) list += "\n";
    }
    EXPECT_NE(back.out.find(list + XMENUQ), std::string::npos) << back.out;
  }
}

}  // namespace
}  // namespace kvel::test
