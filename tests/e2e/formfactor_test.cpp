// The form-factor editors through their test driver: answers on standard input, the
// transcript, the stop and the records of the experiment file checked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sys/stat.h>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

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

// N right-justified in three columns.
std::string i3(int n) {
  std::string s = std::to_string(n);
  return std::string(s.size() < 3 ? 3 - s.size() : 0, ' ') + s;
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
  EXPECT_EQ(count(r.out, MENU), 5);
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
  auto m = live("T.EXP", false);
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
  EXPECT_EQ(live("T.EXP", false)[" AFAC  Q    "],
            pad(" 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000", 68));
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

// Answers with CR LF line ends give the run of LF ones: "U" is the command, the file name has
// no CR in it, and the table is written alike.
TEST(XrayEditor, CrLfAnswersGiveTheSameRunAsLfAnswers) {
  const std::string lf = "QB\nR\nqb.dat\nU\nX\n";
  std::string crlf;
  for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 9; ++i) pts.push_back({0.1 * i, 10.0 - 0.5 * i});
  std::string out[2];
  std::map<std::string, std::string> recs[2];
  for (int k = 0; k < 2; ++k) {
    ScratchDir dir("ffcrlf");
    datafile("qb.dat", pts);
    auto r = ff("edtxff", k == 0 ? lf : crlf);
    EXPECT_EQ(r.status, 0) << r.out;
    out[k] = r.out;
    recs[k] = live("T.EXP", false);
  }
  EXPECT_HASNOT(out[1], "Illegal option");
  EXPECT_EQ(out[1], out[0]);
  EXPECT_EQ(recs[1], recs[0]);
  EXPECT_EQ(recs[1].count(" FFX  QB    "), 1u);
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
    EXPECT_NE(r.out.find(" Reading from data file: " + pad("qb.dat", 80) + "\n" + i3(n) + " points in file.\n"),
              std::string::npos);
    auto m = live("T.EXP", false);
    const int nrec = (n - 1) / 8 + 1;
    EXPECT_EQ(rtrim(m[" FFX  QB    "]), "   " + i3(n).substr(1));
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


// ---- Reading a form-factor data file -------------------------------------------------------

std::vector<std::pair<double, double>> ramp(int n) {
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < n; ++i) pts.push_back({0.01 * i, 20.0 - 0.1 * i});
  return pts;
}

TEST(FormFactorFile, AtMostHundredPointsAndEmptyFile) {
  ScratchDir dir("ff");
  datafile("long.dat", ramp(150));
  writefile("empty.dat", "");
  auto r = ff("edtxff", "FE\nR\nlong.dat\nE\nL\nX\nR\nempty.dat\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(FILEQ + " Reading from data file: " + pad("long.dat", 80) + "\n100 points in file.\n"),
            std::string::npos);
  // The hundredth point is the last one listed; the 101st line was not read.
  EXPECT_NE(r.out.find("100           0.9900          10.1000\n" + DMENU), std::string::npos);
  EXPECT_EQ(r.out.find("101  "), std::string::npos);
  EXPECT_NE(r.out.find(" Reading from data file: " + pad("empty.dat", 80) + "\n  0 points in file.\n"), std::string::npos);
  // With no points left, F is no longer offered.
  EXPECT_NE(r.out.find("  0 points in file.\n" + XMENU0), std::string::npos);
}

TEST(FormFactorFile, FormFactorOutOfRangeEndsTheReadInXrayAndNeutronOnly) {
  ScratchDir dir("ff");
  writefile("range.dat", "0.0 10\n0.1, 9\n0.2 8 extra values\n0.3 7\n0.4 120.0\n0.5 5\n0.6 4\n");
  auto x = ff("edtxff", "FE\nR\nrange.dat\nE\nL\nX\nX\n");
  EXPECT_NE(x.out.find(" Reading from data file: " + pad("range.dat", 80) +
                       "\n ERROR - form factor out of range.\n  5 points in file.\n"),
            std::string::npos);
  EXPECT_NE(x.out.find("  5           0.4000         120.0000\n" + DMENU), std::string::npos);
  auto n = ff("edtnff", "QC\nR\nrange.dat\nX\n");
  EXPECT_NE(n.out.find(" ERROR - form factor out of range.\n  5 points in file.\n"), std::string::npos);
  // The magnetic editor takes every point, and counts with (I5).
  auto m = ff("edtmff", "FE+3\nR\nrange.dat\nX\n");
  EXPECT_EQ(m.out.find("out of range"), std::string::npos);
  EXPECT_NE(m.out.find(" Enter form factor file name ($,QUIT) > Reading from data file: " + pad("range.dat", 80) +
                       "\n    7 points in file.\n"),
            std::string::npos);
}

TEST(FormFactorFile, UnreadableLineEndsTheReadAndPointsMayRunOverLines) {
  ScratchDir dir("ff");
  // A blank line and a point split over two lines are read as a free-format read reads them.
  writefile("bad.dat", "0.0 10\n\n0.1\n9\n0.2 8\nnot a number\n0.4 6\n");
  auto r = ff("edtxff", "FE\nR\nbad.dat\nX\n");
  EXPECT_NE(r.out.find("  3 points in file.\n"), std::string::npos);
}

TEST(FormFactorFile, MissingFilesAskAgainAndQuitStops) {
  ScratchDir dir("ff");
  // "quit" in lower case is a file name; a directory is not a file.
  ::mkdir("adir", 0755);
  auto x = ff("edtxff", "FE\nR\nquit\nadir\n\nQUIT\n");
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(x.err, "STOP Run terminated in EDTMFF statement executed\n");
  EXPECT_NE(x.out.find(XMENU0 + FILEQ + " File does not exist\n" + FILEQ + " File does not exist\n" + FILEQ + FILEQ),
            std::string::npos);
  auto m = ff("edtmff", "FE+3\nR\nnothere.dat\nQUIT\n");
  EXPECT_EQ(m.err, "STOP Run terminated in EDTMFF statement executed\n");
  EXPECT_NE(m.out.find(" Enter form factor file name ($,QUIT) > File nothere.dat does not exist\n"), std::string::npos);
  EXPECT_EQ(live("T.EXP", false)[" AFAC FE+3 M"], pad(FE3M, 68));
}

// A name longer than the 80 characters that keep it is refused, not cut, and asked again;
// one of 80 is taken whole.
TEST(FormFactorFile, NameLongerThanItsEightyCharactersIsRefused) {
  ScratchDir dir("ff");
  const std::string fits = std::string(76, 'f') + ".dat", longer = std::string(77, 'f') + ".dat";
  writefile(fits, "0.0 10\n0.1 9\n");
  writefile(longer, "0.0 10\n0.1 9\n");
  auto r = ff("edtxff", "FE\nR\n" + longer + "\n" + fits + "\nX\n");
  EXPECT_NE(r.out.find(FILEQ + " *** The file name " + longer + " is longer than 80 characters - try again\n" + FILEQ +
                       " Reading from data file: " + fits + "\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  2 points in file.\n"), std::string::npos);
}

TEST(FormFactorFile, ShellEscapeThenTheNameIsAskedAgain) {
  ScratchDir dir("ff");
  datafile("p.dat", ramp(3));
  auto r = ff("edtxff", "FE\nR\n$\necho shell-ran\np.dat\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("shell-ran"), std::string::npos);
  EXPECT_NE(r.out.find("  3 points in file.\n"), std::string::npos);
  EXPECT_EQ(count(r.out, FILEQ), 2);
}

// ---- The data-point editor -----------------------------------------------------------------

const std::string DHELP =
    "  <?> - Type this help listing\n"
    "  D   - Delete data point\n"
    "  I   - Insert data point\n"
    "  L   - List data points\n"
    "  M   - Modify data point\n"
    "  R   - Reset to original values\n"
    "  X   - Exit to least squares menu\n";

TEST(DataEditor, InsertAndModifyKeepTheTableSortedAndResetRestoresTheEntryTable) {
  ScratchDir dir("ff");
  // The file's order is kept until the first insertion.
  writefile("p.dat", "0.3 3\n0.1 1\n0.2 2\n");
  auto r = ff("edtxff",
              "FE\nR\np.dat\n"
              "E L\n"
              "I 0.05 0.5\nL\n"       // inserted first
              "M 1 0.25 2.5\nL\n"     // moved between 0.2 and 0.3
              "D 2\nL\n"
              "R\nL\nX\nX\n");
  EXPECT_EQ(r.status, 0);
  const std::string head = " #  Sin-theta/lambda   Form factor\n";
  auto row = [](int k, const char* s, const char* f) {
    char b[64];
    std::snprintf(b, sizeof b, "%3d     %12s     %12s\n", k, s, f);
    return std::string(b);
  };
  const std::string entry = head + row(1, "0.3000", "3.0000") + row(2, "0.1000", "1.0000") + row(3, "0.2000", "2.0000");
  // Answers typed ahead on the command's line: no prompts for the values.
  EXPECT_NE(r.out.find(XMENU1 + entry + DMENU + DMENU + head + row(1, "0.0500", "0.5000") + row(2, "0.1000", "1.0000") +
                       row(3, "0.2000", "2.0000") + row(4, "0.3000", "3.0000") + DMENU + DMENU),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(head + row(1, "0.1000", "1.0000") + row(2, "0.2000", "2.0000") + row(3, "0.2500", "2.5000") +
                       row(4, "0.3000", "3.0000") + DMENU + DMENU + head +
                       row(1, "0.1000", "1.0000") + row(2, "0.2500", "2.5000") + row(3, "0.3000", "3.0000") + DMENU + DMENU +
                       entry + DMENU),
            std::string::npos)
      << r.out;
}

TEST(DataEditor, RefusedCommandsAndItemNumbersOutsideTheTable) {
  ScratchDir dir("ff");
  datafile("one.dat", ramp(1));
  auto r = ff("edtxff",
              "FE\nE\nD\nM\nR\nZ\nX\n"   // empty at entry: D, M and R refused, Z illegal
              "R\none.dat\nE\nD 0\nD 2\nM 5\nD 1\nL\nX\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(DMENU + " *** Illegal option - D - try again ***\n" + DHELP + DMENU +
                       " *** Illegal option - M - try again ***\n" + DHELP + DMENU +
                       " *** Illegal option - R - try again ***\n" + DHELP + DMENU +
                       " *** Illegal option - Z - try again ***\n" + DHELP + DMENU),
            std::string::npos);
  const std::string out = " *** Item number out of range (1 to 1) - nothing changed ***\n";
  EXPECT_NE(r.out.find(DMENU + out + DMENU + out + DMENU + out + DMENU + DMENU + " No form factor data present\n" + DMENU),
            std::string::npos)
      << r.out;
}

TEST(DataEditor, AFullTableRefusesInsertion) {
  ScratchDir dir("ff");
  datafile("full.dat", ramp(100));
  auto r = ff("edtxff", "FE\nR\nfull.dat\nE\nM 101\nI\nD 1\nI 2 3\nX\nE\nX\nX\n");
  EXPECT_EQ(r.status, 0);
  // The note at entry with 100 points, not after the deletion; after it, I is taken again.
  EXPECT_NE(r.out.find(XMENU1 + " No more points can be added.\n" + DMENU +
                       " *** Item number out of range (1 to 100) - nothing changed ***\n" + DMENU +
                       " *** Illegal option - I - try again ***\n" +
                       DHELP + DMENU + DMENU + DMENU + XMENU1 +
                       " No more points can be added.\n" + DMENU + XMENU1),
            std::string::npos)
      << r.out;
}

// ---- The fit -------------------------------------------------------------------------------

std::vector<std::pair<double, double>> generated(const std::vector<double>& c, int n, double step, double scale = 1.0) {
  std::vector<std::pair<double, double>> pts;
  for (int k = 0; k < n; ++k) pts.push_back({step * k, fval(c, step * k) * scale});
  return pts;
}

TEST(CoefficientFit, RecoversTheCoefficientsATableWasGeneratedFrom) {
  ScratchDir dir("ff");
  const std::vector<double> truth = {6.0, 8.0, 3.0, 0.8, 0, 0, 0, 0, 1.2};
  datafile("fit.dat", generated(truth, 50, 0.03));
  std::string in = "CO\nC 5 6 4 1 0 0 0 0 1\nR\nfit.dat\nF\n";
  for (int i = 0; i < 10; ++i) in += "Y\n";
  in += "N\nU\nX\n";
  auto r = ff("edtxff", in);
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Least squares fit for 2 terms\n Cycle   0 RP= "), std::string::npos);
  EXPECT_NE(r.out.find(" Cycle  10 RP= "), std::string::npos);
  EXPECT_EQ(count(r.out, " PARM.NO.   NEW VALUE     SHIFT        ERROR       SHIFT/ERROR\n"), 11);
  EXPECT_EQ(count(r.out, " Do you want another cycle (<Y>/N)? >"), 11);
  auto c = fields(live("T.EXP", false)[" AFAC CO    "], 9, 7);
  for (int j = 0; j < 9; ++j) EXPECT_NEAR(c[static_cast<std::size_t>(j)], truth[static_cast<std::size_t>(j)], 2e-4) << j;
}

// The first cycle line of a fit from the start set A1 = 2, B1 = 3, C = 0.5 to the points of
// that set times SCALE: the residuals are (1 - 1/SCALE) times the observations, so
// RPW = 100 |1 - 1/SCALE|.
std::string firstcycle(double scale, std::string* listing = nullptr) {
  ScratchDir dir("ff");
  datafile("k.dat", generated({2, 3, 0, 0, 0, 0, 0, 0, 0.5}, 20, 0.05, scale));
  auto r = ff("edtxff", "CO\nC 2 3 0 0 0 0 0 0 0.5\nR\nk.dat\nF\nN\nX\n");
  std::size_t p = r.out.find(" Cycle   0");
  if (p == std::string::npos) return r.out;
  if (listing) *listing = r.out.substr(p);
  return r.out.substr(p, r.out.find('\n', p) - p);
}

double after(const std::string& line, const std::string& label) {
  std::size_t p = line.find(label);
  return p == std::string::npos ? -1.0 : std::atof(line.substr(p + label.size(), 10).c_str());
}

TEST(CoefficientFit, DampingFollowsTheWeightedAgreement) {
  struct Case {
    double scale, rpw;
    const char* damp;
  };
  // DAMP = RPW^-1/4 within 0.1 .. 0.9: RPW 0 and 1 give 0.9, 10 gives 0.5623, 50 gives
  // 0.3761, 100 gives 0.3162, 10000 and more give 0.1.
  for (const Case& c : {Case{1.0, 0.0, "0.9000"}, Case{1 / 0.99, 1.0, "0.9000"}, Case{1 / 0.9, 10.0, "0.5623"},
                        Case{2.0, 50.0, "0.3761"}, Case{0.5, 100.0, "0.3162"}, Case{1 / 101.0, 1e4, "0.1000"},
                        Case{1 / 1001.0, 1e5, "0.1000"}}) {
    SCOPED_TRACE(c.rpw);
    std::string line = firstcycle(c.scale);
    EXPECT_NEAR(after(line, " RPW= "), c.rpw, c.rpw * 2e-3 + 1e-3) << line;
    EXPECT_EQ(line.substr(line.size() - 6), c.damp) << line;
  }
}

TEST(CoefficientFit, ShiftsAreDampedAndACoefficientsStopAtMinusOne) {
  // Observations of -30 times the start curve: RPW = 103.3, and the exact solution shifts
  // C by -15.5 and A1 by -62, which takes A1 below -1 even when damped.
  std::string listing;
  std::string line = firstcycle(-30.0, &listing);
  EXPECT_NEAR(after(line, " RPW= "), 103.3, 0.5) << line;
  const double damp = std::atof(line.substr(line.size() - 6).c_str());
  EXPECT_EQ(line.substr(line.size() - 6), "0.3136");
  auto row = [&](int l, int field) {
    std::size_t p = listing.find("\n      " + std::to_string(l) + " ");
    return p == std::string::npos ? 1e30 : std::atof(listing.substr(p + 8 + 15 * static_cast<std::size_t>(field), 15).c_str());
  };
  EXPECT_NEAR(row(1, 1), -15.5, 1e-3);
  EXPECT_NEAR(row(1, 0), 0.5 + damp * row(1, 1), 2e-3);
  EXPECT_NEAR(row(2, 1), -62.0, 1e-3);
  EXPECT_EQ(row(2, 0), -1.0);
  EXPECT_NE(listing.find(" A1,B1,A2,B2  =  -1.00000   2.99"), std::string::npos) << listing;
}

TEST(CoefficientFit, TermsCountedFromTheACoefficients) {
  {
    // All four A coefficients 0.
    ScratchDir dir("ff");
    datafile("p.dat", ramp(5));
    auto r = ff("edtxff", "CO\nC 0 1 0 2 0 3 0 4 5\nR\np.dat\nF\nU\nX\n");
    EXPECT_NE(r.out.find(XMENU1 + " Insufficient no. of terms\n F-factor is expressed in the form : \n"),
              std::string::npos);
    EXPECT_EQ(live("T.EXP", false)[" AFAC CO    "],
              pad(" 0.0000 1.0000 0.0000 2.0000 0.0000 3.0000 0.0000 4.0000 5.0000", 68));
  }
  {
    // A1 = 0, A2 non-zero: one term, fitted as C, A1, B1; B1 has no derivative in the first
    // cycle; term 2 is left as it was.
    ScratchDir dir("ff");
    datafile("p.dat", generated({1, 2, 0, 0, 0, 0, 0, 0, 1}, 10, 0.1));
    auto r = ff("edtxff", "CO\nC 0 1.5 4 2.5 0 0 0 0 1\nR\np.dat\nF\nN\nU\nX\n");
    EXPECT_NE(r.out.find(" Least squares fit for 1 terms\n Cycle   0"), std::string::npos);
    EXPECT_NE(r.out.find("\n    1 Columns of the     3 Column matrix are 0.0\n"), std::string::npos) << r.out;
    EXPECT_EQ(count(r.out, "\n      3 "), 1);
    EXPECT_EQ(r.out.find("\n      4 "), std::string::npos);
    auto c = fields(live("T.EXP", false)[" AFAC CO    "], 9, 7);
    EXPECT_EQ(c[2], 4.0);
    EXPECT_EQ(c[3], 2.5);
    EXPECT_EQ(c[1], 1.5);  // unresolved: no shift
  }
}

// Without more points than parameters the cycle still applies its shifts, and says that CHISQ
// and the errors have no value.
TEST(CoefficientFit, NoDegreesOfFreedomStillAppliesTheShifts) {
  ScratchDir dir("ff");
  struct Case {
    int points, params;
    const char* start;
  };
  // Three points and one point for three parameters, nine points for the nine of four terms.
  for (const Case& c : {Case{3, 3, "1 1 0 0 0 0 0 0 0"}, Case{1, 3, "1 1 0 0 0 0 0 0 0"},
                        Case{9, 9, "1 1 1 2 0.5 3 0.2 4 0"}}) {
    SCOPED_TRACE(c.points);
    datafile("p.dat", generated({2, 1, 0, 0, 0, 0, 0, 0, 1}, c.points, 0.2));
    auto r = ff("edtxff", std::string("CO\nC ") + c.start + "\nR\np.dat\nF\nN\nX\n");
    EXPECT_EQ(r.status, 0);
    char warning[120];
    std::snprintf(warning, sizeof warning,
                  " *** WARNING *** The fit has%3d points for%3d parameters: CHISQ and the errors are undefined\n"
                  " Cycle   0 RP= ",
                  c.points, c.params);
    EXPECT_EQ(count(r.out, warning), 1) << r.out;
    EXPECT_EQ(count(r.out, " CHISQ=  undefined DAMP= "), 1) << r.out;
    for (const char* bad : {"NaN", "nan", "Inf", "inf", "CHISQ=   0.00", "0.000000E+00      0.00"})
      EXPECT_EQ(r.out.find(bad), std::string::npos) << bad;
    // Every parameter's error and shift/error are undefined; the shifts are applied.
    EXPECT_EQ(count(r.out, "      undefined undefined\n"), c.params) << r.out;
    // f(0) of the start set is listed once: the fit moved it.
    const std::string ff0 = std::string(" ff(0) =    ") + (c.params == 9 ? "2.70000" : "1.00000") + "\n";
    EXPECT_EQ(count(r.out, ff0), 1) << r.out;
  }
}

// ---- Special tables: counts above the table's size, shorter tables -----------------------

// A neutron table of QD whose count record says 150 points, with 19 records of 8 points.
Records longtable() {
  Records recs = base();
  recs.insert(recs.end() - 1, {" FFN  QD    ", "  150"});
  for (int ii = 1; ii <= 19; ++ii) {
    std::string stl, f;
    char b[16];
    for (int j = 0; j < 8; ++j) {
      const int k = 8 * (ii - 1) + j;
      std::snprintf(b, sizeof b, "%8.4f", 0.01 * k);
      stl += b;
      std::snprintf(b, sizeof b, "%8.4f", 0.5 + 0.001 * k);
      f += b;
    }
    const std::string no = (ii < 10 ? " " : "") + std::to_string(ii);
    recs.insert(recs.end() - 1, {" STLN QD  " + no, stl});
    recs.insert(recs.end() - 1, {" FFN  QD  " + no, f});
  }
  return recs;
}

TEST(SpecialTable, CountAboveTheTableSizeTakesTheFirstHundredPoints) {
  ScratchDir dir("ff");
  auto r = ff("edtnff", "QD\nU\nX\n", longtable());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("  Enter atom type (QA,.. for special) > *** WARNING *** Record \" FFN  QD\" counts  150 "
                       "points; only the first 100 are used\n Special form factor table is used\n"),
            std::string::npos)
      << r.out;
  // Points 1..100 listed, 20 lines of five; the last is point 100 (0.99, 0.599).
  EXPECT_NE(r.out.find(" 0.950   0.595 0.960   0.596 0.970   0.597 0.980   0.598 0.990   0.599\n" + NMENUQ),
            std::string::npos);
  EXPECT_EQ(r.out.find(" 1.000 "), std::string::npos);
  // U writes the 100 points as 13 records of each kind and removes the records above them.
  auto m = live("T.EXP", false);
  EXPECT_EQ(rtrim(m[" FFN  QD    "]), "  100");
  EXPECT_EQ(rtrim(m[" FFN  QD  13"]), "  0.5960  0.5970  0.5980  0.5990");
  EXPECT_EQ(rtrim(m[" STLN QD  13"]), "  0.9600  0.9700  0.9800  0.9900");
  for (int ii = 14; ii <= 19; ++ii) {
    EXPECT_EQ(m.count(" FFN  QD  " + std::to_string(ii)), 0u) << ii;
    EXPECT_EQ(m.count(" STLN QD  " + std::to_string(ii)), 0u) << ii;
  }
}

TEST(SpecialTable, EmptyTableIsNotWrittenNorPlotted) {
  ScratchDir dir("ff");
  auto r = ff("edtxff", "QE\nU\nP\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(XMENUQ + " No form factor table present\n" + XMENUQ + " No form factor table present\n" + XMENUQ),
            std::string::npos);
  EXPECT_EQ(live("T.EXP", false).count(" FFX  QE    "), 0u);
  EXPECT_FALSE(exists("Form Factor.PS"));
}

TEST(SpecialTable, UnreadableTableRecordStopsWithItsKey) {
  ScratchDir dir("ff");
  Records recs = base();
  recs.insert(recs.end() - 1, {" FFX  QF    ", "    3"});
  recs.insert(recs.end() - 1, {" FFX  QF   1", "  1.0000  xx.xxx  3.0000"});
  recs.insert(recs.end() - 1, {" STLX QF   1", "  0.1000  0.2000  0.3000"});
  auto r = ff("edtxff", "QF\nX\n", recs);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find(" *** ERROR - Experiment file record \" FFX  QF   1\" does not fit its layout\n"), std::string::npos);
  EXPECT_EQ(r.err, "");
}

// ---- The neutron editor --------------------------------------------------------------------

TEST(NeutronEditor, NewLengthRewritesColumnsOneToThirteenOnly) {
  struct Case {
    const char* answer;
    const char* head;
  };
  for (const Case& c : {Case{"0.945", "  55.85 0.945"}, Case{"-0.374", "  55.85-0.374"}}) {
    SCOPED_TRACE(c.answer);
    ScratchDir dir("ff");
    auto r = ff("edtnff", std::string("FE\nB ") + c.answer + "\nL\nX\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "  Enter atom type (QA,.. for special) > The current neutron scattering length is 0.954\n" +
                         NMENU + NMENU + " The current neutron scattering length is" + std::string(c.head).substr(7) +
                         "\n" + NMENU);
    EXPECT_EQ(live("T.EXP", false)[" AFAC FE_   "], pad(c.head + FENEU.substr(13), 68));
  }
}

TEST(NeutronEditor, UnknownTypeThenBCreatesItsRecord) {
  ScratchDir dir("ff");
  auto r = ff("edtnff", "ZN\nB 0.568\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" Atom ZN_    is not known\n The current neutron scattering length is 0.000\n"), std::string::npos);
  EXPECT_EQ(live("T.EXP", false)[" AFAC ZN_   "], pad("   0.00 0.568", 68));
}

TEST(NeutronEditor, CommandsRefusedByTypeKind) {
  ScratchDir dir("ff");
  auto r = ff("edtnff", "FE\nR\nA QA\nB\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(NMENU + " *** Illegal option - R - try again ***\n"
                               "  <?> - Type this help listing\n"
                               "  A a - Edit neutron form factor data for atom type \"a\"\n"
                               "  B   - Change scattering length \n"
                               "  L   - List the current values and information\n"
                               "  X   - Exit to least squares editing menu\n" +
                       NMENU),
            std::string::npos);
  // The special prompt offers B, but B is refused for a special type.
  EXPECT_NE(r.out.find(NMENUQ + " *** Illegal option - B - try again ***\n"
                                "  <?> - Type this help listing\n"
                                "  A a - Edit neutron form factor data for atom type \"a\"\n"
                                "  L   - List the current values and information\n"
                                "  R   - Read special form factor data from file \n"
                                "  P   - Plot special form factor curve\n"
                                "  U   - Update experiment file with form factor\n"
                                "  X   - Exit to least squares editing menu\n" +
                       NMENUQ),
            std::string::npos);
  EXPECT_EQ(live("T.EXP", false)[" AFAC FE_   "], pad(FENEU, 68));
}

TEST(NeutronEditor, SeventeenPointTableInThreeRecordsOfEachKind) {
  ScratchDir dir("ff");
  std::vector<std::pair<double, double>> pts;
  for (int i = 0; i < 17; ++i) pts.push_back({0.05 * i, 1.0 - 0.01 * i});
  datafile("qn.dat", pts);
  auto r = ff("edtnff", "QN\nR\nqn.dat\nU\nX\n");
  EXPECT_EQ(r.status, 0);
  auto m = live("T.EXP", false);
  EXPECT_EQ(rtrim(m[" FFN  QN    "]), "   17");
  EXPECT_EQ(rtrim(m[" STLN QN   1"]), "  0.0000  0.0500  0.1000  0.1500  0.2000  0.2500  0.3000  0.3500");
  EXPECT_EQ(rtrim(m[" FFN  QN   2"]), "  0.9200  0.9100  0.9000  0.8900  0.8800  0.8700  0.8600  0.8500");
  EXPECT_EQ(rtrim(m[" STLN QN   3"]), "  0.8000");
  EXPECT_EQ(rtrim(m[" FFN  QN   3"]), "  0.8400");
  EXPECT_EQ(m.count(" FFN  QN   4"), 0u);
  // The X-ray table of the same type is another table.
  EXPECT_EQ(m.count(" FFX  QN    "), 0u);
  auto back = ff("edtnff", "QN\nX\n");
  EXPECT_NE(back.out.find(" 0.750   0.850 0.800   0.840\n" + NMENUQ), std::string::npos) << back.out;
}

// ---- The magnetic editor -------------------------------------------------------------------

const std::string MFORM =
    " <j0> F-factor is expressed in the form : \n"
    " A(I)*EXP(-B(I)*SQ) + C , I=1 to 4\n"
    " <j2> F-factor is expressed in the form : \n"
    " [A(I)*EXP(-B(I)*SQ) + C]*SQ , I=1 to 4\n"
    " where SQ is (Sin theta/lambda)**2 \n";

TEST(MagneticEditor, ListOfTheCoefficientsAndG) {
  ScratchDir dir("ff");
  auto r = ff("edtmff", "FE+3\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, " Enter atom type  >" + MFORM +
                       " <j0> Magnetic form-factor coeffs. for FE+3 are\n"
                       " A1,B1,A2,B2  =   0.40000  14.00000   0.30000   6.00000\n"
                       " A3,B3,A4,B4,C=   0.30000   2.50000   0.00000   0.00000   0.00000\n"
                       " mff(0) =    1.00000\n"
                       " <j2> Magnetic form-factor coeffs. for FE+3 are\n"
                       " A1,B1,A2,B2  =   1.50000  20.00000   1.20000   7.00000\n"
                       " A3,B3,A4,B4,C=   0.40000   2.80000   0.00000   0.00000   0.01000\n"
                       " Lande g factor =   1.50\n" +
                       MMENU0);
}

TEST(MagneticEditor, TypeWithoutXrayRecordIsAskedAgainOnAFreshLine) {
  ScratchDir dir("ff");
  // The rest of the refused line is dropped; FE has no magnetic records.
  auto r = ff("edtmff", "ZN FE+3\nFE\nU\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find(" Enter atom type  > Atom ZN   not found - try again\n"
                       " Enter atom type  > No <j0> form factor information for FE   is present.\n"
                       " No <j2> form factor information for FE   is present.\n" +
                       MFORM),
            0u);
  EXPECT_NE(r.out.find(" Lande g factor =   2.00\n"), std::string::npos);
  auto m = live("T.EXP", false);
  EXPECT_EQ(m[" AFAC FE   M"], pad(" 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000", 68));
  EXPECT_EQ(m[" AFAC FE   N"], pad(" 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000 2.00", 68));
}

TEST(MagneticEditor, ChangedCoefficientsWrittenWithFourAndThreeDecimals) {
  ScratchDir dir("ff");
  auto r = ff("edtmff", "FE+3\nC 12.3456 12.3456 1 1 1 1 1 1 12.3456\nY 1 2 3 4 5 6 7 8 9\nU\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(MMENU0 + " Do you want to modify the <j2> values (Y/<N>)? >" + MFORM), std::string::npos);
  auto m = live("T.EXP", false);
  // A and C values by F7.4, B values by F7.3.
  EXPECT_EQ(rtrim(m[" AFAC FE+3 M"]), "12.3456 12.346 1.0000  1.000 1.0000  1.000 1.0000  1.00012.3456");
  EXPECT_EQ(rtrim(m[" AFAC FE+3 N"]), " 1.0000  2.000 3.0000  4.000 5.0000  6.000 7.0000  8.000 9.0000 1.50");
}

TEST(MagneticEditor, GZeroBecomesTwoAndBothRecordsAreWrittenAtOnce) {
  ScratchDir dir("ff");
  auto r = ff("edtmff", "FE+3\nG\n0\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(MMENU0 + " Current Lande g factor =   1.50\n Enter new Lande g factor (non-zero) > New Lande g factor =   2.00\n" +
                       MMENU0),
            std::string::npos)
      << r.out;
  auto m = live("T.EXP", false);
  EXPECT_EQ(rtrim(m[" AFAC FE+3 M"]), " 0.4000 14.000 0.3000  6.000 0.3000  2.500 0.0000  0.000 0.0000");
  EXPECT_EQ(rtrim(m[" AFAC FE+3 N"]), " 1.5000 20.000 1.2000  7.000 0.4000  2.800 0.0000  0.000 0.0100 2.00");
}

TEST(MagneticEditor, FitLeavesJ0AloneWithGTwo) {
  ScratchDir dir("ff");
  datafile("m.dat", generated({0.5, 12.0, 0.4, 5.0, 0.1, 2.0, 0, 0, 0}, 30, 0.03));
  // F refused without points, then read, fit, and the list after it.
  std::string in = "FE+3\nF\nR\nm.dat\nF\n";
  for (int i = 0; i < 30; ++i) in += "Y\n";
  auto r = ff("edtmff", in + "N\nU\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(MMENU0 + " *** Illegal option - F - try again ***\n"
                                "  <?> - Type this help listing\n"
                                "  A a - Edit magnetic form factor data for atom type \"a\"\n"
                                "  C   - Change values of coefficients \n"
                                "  E   - Edit form factor data\n"
                                "  G   - Modify Lande g factor\n"
                                "  L   - List the current values and information\n"
                                "  R   - Read form factor data from file \n"
                                "  P   - Plot form factor curve\n"
                                "  U   - Update experiment file with new coefficients\n"
                                "  X   - Exit to least squares editing menu\n" +
                       MFORM),
            std::string::npos);
  EXPECT_NE(r.out.find(" Enter form factor file name ($,QUIT) > Reading from data file: " + pad("m.dat", 80) +
                       "\n   30 points in file.\n" + MMENU1 + " Least squares fit for 3 terms\n"),
            std::string::npos);
  EXPECT_NE(r.out.find(" <j2> Magnetic form-factor coeffs. for FE+3 are\n"
                       " A1,B1,A2,B2  =   0.00000   0.00000   0.00000   0.00000\n"
                       " A3,B3,A4,B4,C=   0.00000   0.00000   0.00000   0.00000   0.00000\n"
                       " Lande g factor =   2.00\n" +
                       MMENU1),
            std::string::npos);
  auto m = live("T.EXP", false);
  EXPECT_EQ(rtrim(m[" AFAC FE+3 N"]), " 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000 2.00");
  // Three terms fitted: the curve of the written <j0> set follows the points.
  auto c = fields(m[" AFAC FE+3 M"], 9, 7);
  const std::vector<double> truth = {0.5, 12.0, 0.4, 5.0, 0.1, 2.0, 0, 0, 0};
  for (int k = 0; k < 30; ++k) EXPECT_NEAR(fval(c, 0.03 * k), fval(truth, 0.03 * k), 2e-3) << k;
  EXPECT_EQ(c[6], 0.0);
  EXPECT_EQ(c[7], 0.0);
}

// ---- Plots ---------------------------------------------------------------------------------

TEST(FormFactorPlot, PostScriptOfEveryEditorsPlotAcceptedByGhostscript) {
  ScratchDir dir("ff");
  writefile("m.dat", "0.0 2\n0.3 1.5\n0.6 1.0\n");
  writefile("x.dat", "0.1 20\n0.5 10\n");
  // Screen option Z, PostScript printer file; each plot is followed by the range question,
  // answered with an empty line (no further plot). The neutron table of QA is empty.
  auto r = ff("edtff",
              "R FE+3\nP\nz\nb\n\nR\nx.dat\nP\n\nA QA\nP\n\nX\n"
              "M FE+3\nP\n\nR\nm.dat\nP\n\nX\n"
              "N QA\nP\nX\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, ENDED);
  EXPECT_NE(r.out.find(NMENUQ + " No form factor table present\n"), std::string::npos);
  ASSERT_TRUE(exists("Form Factor.PS"));
  const std::string ps = readfile("Form Factor.PS");
  EXPECT_EQ(count(ps, "%%Page: "), 5);
  const char* titles[] = {"(X-ray form factor for FE+3 ", "(X-ray form factor for QA ",
                          "(Magnetic form factor for FE+3 ", "(Calculated curve ", "(Observed values and calculated curve ",
                          "(Special curve ", "(X-ray scat. fac. ", "(Mag. scat. fac. "};
  for (const char* t : titles) EXPECT_NE(ps.find(t), std::string::npos) << t;
  EXPECT_EQ(count(ps, "(Observed values and calculated curve "), 2);
  if (!exists("/usr/bin/gs")) GTEST_SKIP() << "Ghostscript is not installed";
  auto gs = run("/usr/bin/gs", {"-q", "-dNOPAUSE", "-dBATCH", "-dSAFER", "-sDEVICE=nullpage", "Form Factor.PS"}, "");
  EXPECT_EQ(gs.status, 0) << gs.out << gs.err;
  EXPECT_EQ(gs.err, "");
}

TEST(FormFactorPlot, NeutronSpecialTablePlotted) {
  ScratchDir dir("ff");
  writefile("n.dat", "0.0 1.0\n0.5 0.8\n1.0 0.5\n");
  auto r = ff("edtnff", "QA\nR\nn.dat\nP\nz\nb\n\nX\n");
  EXPECT_EQ(r.status, 0);
  const std::string ps = readfile("Form Factor.PS");
  EXPECT_EQ(count(ps, "%%Page: "), 1);
  EXPECT_NE(ps.find("(Neutron form factor for QA_ "), std::string::npos);
  EXPECT_NE(ps.find("(Neutron scat. fac. "), std::string::npos);
}


// The plotted page of the magnetic editor for FE+3 with its " N" record text N and the
// answers before P.
std::string magpage(const std::string& n, const std::string& before = "") {
  ScratchDir dir("ff");
  Records recs = base();
  for (auto& [k, t] : recs)
    if (k == " AFAC FE+3 N") t = n;
  auto r = ff("edtmff", "FE+3\n" + before + "P\nz\nb\n\nX\n", recs);
  const std::string ps = readfile("Form Factor.PS");
  std::size_t p = ps.find("%%Page: ");
  return p == std::string::npos ? r.out : ps.substr(p);
}

TEST(FormFactorPlot, MagneticCurveIsJ0AloneWhenGIsTwoOrBlank) {
  const std::string nozero = " 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000 2.00";
  const std::string j0only = magpage(nozero);
  ASSERT_NE(j0only.find("%%Page: "), std::string::npos);
  // g = 2 from G (the <j2> terms stay), and a blank g field, which counts as 2.
  EXPECT_EQ(magpage(FE3N, "G\n2\n"), j0only);
  EXPECT_EQ(magpage(FE3N.substr(0, 63)), j0only);
  // g = 1 adds <j2>.
  EXPECT_NE(magpage(FE3N, "G\n1\n"), j0only);
}

TEST(XrayEditor, PointsStayWhenTheTypeChanges) {
  ScratchDir dir("ff");
  datafile("p.dat", ramp(4));
  auto r = ff("edtxff", "FE\nR\np.dat\nA CO\nE L\nX\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" X-ray form-factor coeffs.  for CO are\n A1,B1,A2,B2  =  11.00000   4.50000   7.00000   0.30000\n"
                       " A3,B3,A4,B4,C=   3.50000  15.00000   2.00000  70.00000   1.50000\n ff(0) =   25.00000\n" +
                       XMENU1 + " #  Sin-theta/lambda   Form factor\n"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  4           0.0300          19.7000\n"), std::string::npos);
}

TEST(RecordLayouts, ValuesTooWideForTheLayoutsDecimalsAreWrittenWithFewer) {
  ScratchDir dir("ff");
  // B1 = 150 and C = -12.5 do not fit F7.4: they are written F7.3, and A reads them back.
  auto x = ff("edtxff", "FE\nC 1 150 0 0 0 0 0 0 -12.5\nU\nA FE\nX\n");
  EXPECT_EQ(x.err, ENDED);
  EXPECT_NE(x.out.find(XMENU0 + " F-factor is expressed in the form : \n A(I)*EXP(-B(I)*SQ) + C , I=1 to 4\n"
                                " where SQ is (Sin theta/lambda)**2 \n X-ray form-factor coeffs.  for FE are\n"
                                " A1,B1,A2,B2  =   1.00000 150.00000   0.00000   0.00000\n"
                                " A3,B3,A4,B4,C=   0.00000   0.00000   0.00000   0.00000 -12.50000\n"
                                " ff(0) =  -11.50000\n"),
            std::string::npos)
      << x.out;
  // A length of 123.4 does not fit F6.3 (the listing may show asterisks); a g of 123 not F5.2.
  auto n = ff("edtnff", "FE\nB 123.4\nL\nX\n");
  EXPECT_EQ(n.err, ENDED);
  EXPECT_NE(n.out.find(" The current neutron scattering length is******\n"), std::string::npos) << n.out;
  auto m = ff("edtmff", "FE+3\nG\n123\nU\nX\n");
  EXPECT_EQ(m.err, ENDED);
  // A special table's point of 12345 is written F8.2.
  EXPECT_EQ(ff("edtxff", "QA\nE I 0.5 12345\nX\nU\nX\n").err, ENDED);
  const std::string qrec = pad("  1.000012345.00  1.0000", 68);
  const std::string xrec = pad(" 1.0000150.000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000-12.500", 68);
  const std::string nrec = pad("  55.85123.40" + FENEU.substr(13), 68);
  // U writes both magnetic records by their layouts (B coefficients F7.3).
  const std::string mrec = pad(" 1.5000 20.000 1.2000  7.000 0.4000  2.800 0.0000  0.000 0.0100123.0", 68);
  const std::string jrec = pad(" 0.4000 14.000 0.3000  6.000 0.3000  2.500 0.0000  0.000 0.0000", 68);
  auto recs = live("T.EXP", false);
  EXPECT_EQ(recs[" AFAC FE    "], xrec);
  EXPECT_EQ(recs[" AFAC FE_   "], nrec);
  EXPECT_EQ(recs[" AFAC FE+3 N"], mrec);
  EXPECT_EQ(recs[" AFAC FE+3 M"], jrec);
  EXPECT_EQ(recs[" FFX  QA   1"], qrec);
  EXPECT_EQ(recs[" FFX  QA    "], pad("    3", 68));

  // The next run reads each record back: written again unchanged ("," keeps the length).
  EXPECT_EQ(ff("edtxff", "FE\nU\nX\n").err, ENDED);
  EXPECT_EQ(ff("edtxff", "QA\nU\nX\n").err, ENDED);
  EXPECT_EQ(ff("edtnff", "FE\nB ,\nX\n").err, ENDED);
  m = ff("edtmff", "FE+3\nU\nX\n");
  EXPECT_NE(m.out.find(" Lande g factor = 123.00\n"), std::string::npos) << m.out;
  recs = live("T.EXP", false);
  EXPECT_EQ(recs[" AFAC FE    "], xrec);
  EXPECT_EQ(recs[" AFAC FE_   "], nrec);
  EXPECT_EQ(recs[" AFAC FE+3 N"], mrec);
  EXPECT_EQ(recs[" AFAC FE+3 M"], jrec);
  EXPECT_EQ(recs[" FFX  QA   1"], qrec);
}

TEST(RecordLayouts, ValuesThatFitNoFormAreRefusedByName) {
  ScratchDir dir("ff");
  // A coefficient of a million fits F7 in no form: nothing is written, and the menu follows.
  auto x = ff("edtxff", "FE\nC 1 1E6 0 0 0 0 0 0 0\nU\nX\n");
  EXPECT_NE(x.out.find(XMENU0 + " *** Coefficient B1 does not fit its record in the experiment file - nothing written\n" +
                       XMENU0),
            std::string::npos)
      << x.out;
  // The length is asked again on a new line.
  auto n = ff("edtnff", "FE\nB 1E6 7\n5\nX\n");
  EXPECT_NE(n.out.find(NMENU + " *** The neutron scattering length does not fit its record in the experiment file"
                               " - try again\n Enter new neutron scattering length >" +
                       NMENU),
            std::string::npos)
      << n.out;
  auto m = ff("edtmff", "FE+3\nG\n1E5\nU\nX\n");
  EXPECT_NE(m.out.find(" *** The Lande g factor does not fit its record in the experiment file - nothing written\n"),
            std::string::npos)
      << m.out;
  // A point of a special table: its number (after sorting) is named.
  auto q = ff("edtxff", "QA\nE I 0.5 1E8\nX\nU\nX\n");
  EXPECT_NE(q.out.find(" *** The form factor of point 2 does not fit its record in the experiment file - nothing written\n"),
            std::string::npos)
      << q.out;
  auto recs = live("T.EXP", false);
  EXPECT_EQ(recs[" AFAC FE    "], pad(FE, 68));
  EXPECT_EQ(recs[" AFAC FE_   "], pad("  55.85 5.000" + FENEU.substr(13), 68));
  EXPECT_EQ(recs[" AFAC FE+3 M"], pad(FE3M, 68));
  EXPECT_EQ(recs[" AFAC FE+3 N"], pad(FE3N, 68));
  EXPECT_EQ(recs[" FFX  QA    "], pad("    2", 68));
}

TEST(RecordLayouts, UnreadableCoefficientRecordStopsWithItsKey) {
  struct Case {
    const char* what;
    const char* key;
    const char* answers;
  };
  for (const Case& c : {Case{"edtxff", " AFAC FE    ", "FE\nX\n"}, Case{"edtnff", " AFAC FE_   ", "FE\nX\n"},
                        Case{"edtmff", " AFAC FE+3 M", "FE+3\nX\n"}}) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("ff");
    Records recs = base();
    for (auto& [k, t] : recs)
      if (k == c.key) t = "  12.x4 bad";
    auto r = ff(c.what, c.answers, recs);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find(" *** ERROR - Experiment file record \"" + rtrim(c.key) + "\" does not fit its layout\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.err, "");
  }
}

// ---- A nearly full file --------------------------------------------------------------------

// base() filled up with other records to TOTAL records.
Records filledbase(int total) {
  Records r = base();
  Records more;
  for (int i = 1; i <= total - static_cast<int>(r.size()); ++i) {
    const std::string n = std::to_string(i);
    more.push_back({"FILL" + std::string(8 - n.size(), '0') + n, "  filler"});
  }
  r.insert(r.end() - 1, more.begin(), more.end());
  return r;
}

// Each editor's write-back that adds records is refused whole on a file one record short of
// them, with one line and the file's bytes as they were, and made on a file with room for
// exactly them (which is then full).
TEST(FormFactorFullFile, WriteBacksAddOnlyWhatFits) {
  struct Case {
    const char* what;
    std::string input;
    int added;
    std::string left;  // what the refusal says is left as it was
    Records expected;
  };
  std::string stl, f;
  for (int i = 0; i < 9; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%8.4f", 0.1 * i);
    stl += buf;
    std::snprintf(buf, sizeof buf, "%8.4f", 10.0 - 0.5 * i);
    f += buf;
  }
  const std::string zeros = " 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000  0.000 0.0000";
  const std::vector<Case> cases = {
      // A table of 9 points: its count and two records each of s and f.
      {"edtxff", "QB\nR\nqb.dat\nU\nX\n", 5, "the form factor table is left as it was",
       {{" FFX  QB    ", "    9"}, {" STLX QB   1", stl.substr(0, 64)}, {" FFX  QB   2", f.substr(64)}}},
      {"edtxff", "Q\nU\nX\n", 1, "the form factor coefficients are left as they were",
       {{" AFAC  Q    ", " 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000 0.0000"}}},
      {"edtnff", "ZN\nB 0.568\nX\n", 1, "the neutron scattering length is left as it was",
       {{" AFAC ZN_   ", "   0.00 0.568"}}},
      {"edtmff", "FE\nU\nX\n", 2, "the magnetic form factor is left as it was",
       {{" AFAC FE   M", zeros}, {" AFAC FE   N", zeros + " 2.00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    ScratchDir dir("fffull");
    std::vector<std::pair<double, double>> pts;
    for (int i = 0; i < 9; ++i) pts.push_back({0.1 * i, 10.0 - 0.5 * i});
    datafile("qb.dat", pts);
    const int total = 30000 - c.added + 1;
    writeexp("T.EXP", filledbase(total));
    const std::string before = readfile("T.EXP");
    auto r = ff(c.what, c.input);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, ENDED);
    EXPECT_EQ(count(r.out, " *** ERROR - file T.EXP holds " + std::to_string(total) + " of its 30000 records and cannot take " +
                               std::to_string(c.added) + " more - " + c.left + "\n"),
              1u)
        << r.out;
    EXPECT_EQ(readfile("T.EXP"), before);

    writeexp("T.EXP", filledbase(total - 1));
    r = ff(c.what, c.input);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, ENDED);
    EXPECT_HASNOT(r.out, "ERROR");
    EXPECT_EQ(readexprecords("T.EXP").size(), 30000u);
    auto m = live("T.EXP");
    for (const auto& [key, text] : c.expected) EXPECT_EQ(m[key], text) << key;
  }
}

}  // namespace
}  // namespace kvel::test
