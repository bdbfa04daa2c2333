// Values the editors refuse: a refused cell or cell sigma leaves the question's defaults as
// they were before it, so "/" keeps them; a value that is not finite in a form-factor data
// file is refused before it is stored, naming the file and its line; and no editor record
// is ever written with a value that is not finite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kPhaseEnded = "STOP Phase driver ended statement executed\n";
const std::string kFfEnded = "STOP Form factor driver ended statement executed\n";
const std::string kAgain = "        ( enter / if current values are OK )\n";

// One phase of space group SG with a cell and sigmas.
Records onephase(const std::string& sg) {
  return {{"     VERSION", "    6"},
          {"      DESCR ", "  Refused values"},
          {" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"},
          {"CRS1    PNAM", "  one"},
          {"CRS1   NATOM", "    0"},
          {"CRS1  SG SYM", "  " + sg},
          {"CRS1  ABC   ", "  5.000000  6.000000  7.000000    Y    3"},
          {"CRS1  ANGLES", "   80.0000   85.0000   95.0000"},
          {"CRS1  CELVOL", "        204.900"},
          {"CRS1  ABCSIG", "  0.001000  0.002000  0.003000    N    0"},
          {"CRS1  ANGSIG", "    0.0100    0.0200    0.0300"},
          {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
}

// After each refused cell the question comes again and "/" keeps the stored cell: nothing of
// the cell changes, and its records are rewritten as they were (flag and damping kept).
TEST(RefusedValue, CellAfterARefusalOffersTheCellBeforeIt) {
  struct Case {
    const char* what;
    const char* answer;   // the refused cell (a triclinic group: all six values)
    const char* refusal;  // the line that says why ("" for a cell without a volume)
  };
  const Case cases[] = {
      {"an edge of 0", "0 6 7 80 85 95", " *** Lattice parameter a must be greater than 0 - try again\n"},
      {"an edge too wide", "1e10 6 7 80 85 95",
       " *** Lattice parameter a does not fit its record in the experiment file - try again\n"},
      {"a negative edge", "5 -6 7 80 85 95", " *** Lattice parameter b must be greater than 0 - try again\n"},
      {"angles of no cell", "5 6 7 10 10 170", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("refcell");
    writeexp("TEST.EXP", onephase("P 1"));
    const auto before = live("TEST.EXP");
    RunResult r = run(program("drv_editors_phase"), {"TEST"}, std::string("E\n/\n/\n") + c.answer + "\n/\nX\n");
    EXPECT_EQ(r.err, kPhaseEnded) << r.out;
    const std::string ask = " Enter real lattice parameters (Angstroms & degrees)\n" + kAgain +
                            " Enter a, b, c, alpha, beta and gamma >";
    EXPECT_EQ(count(r.out, ask), 2u) << r.out;
    EXPECT_HAS(r.out, ask + c.refusal + ask + " Lattice is triclinic\n");
    // The volume did not change: no new cell is shown.
    EXPECT_HASNOT(r.out, " Lattice parameters are\n");
    EXPECT_EQ(live("TEST.EXP"), before);
  }
}

// A new phase's cell refused: its defaults stay those held before it (here none, so "/" is
// the edge of 0 and not the refused value), and the next cell is taken.
TEST(RefusedValue, NewPhaseCellRefusedKeepsTheDefaultsBeforeIt) {
  ScratchDir dir("refnew");
  writeexp("TEST.EXP", {{"     VERSION", "    6"}, {"      DESCR ", "  New"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  RunResult r = run(program("drv_editors_phase"), {"TEST"}, "I\nnew\nP m m m\n1e10 6 7\n/\n5 6 7\nX\n");
  EXPECT_EQ(r.err, kPhaseEnded) << r.out;
  const std::string ask = " Enter real lattice parameters (Angstroms)\n Enter a, b and c >";
  EXPECT_HAS(r.out, ask + " *** Lattice parameter a does not fit its record in the experiment file - try again\n" + ask +
                        " *** Lattice parameter a must be greater than 0 - try again\n" + ask + " Lattice parameters are\n");
  EXPECT_HASNOT(r.out, kAgain);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1  ABC   "], "  5.000000  6.000000  7.000000    N    0");
  EXPECT_EQ(recs["CRS1  CELVOL"], "        210.000");
}

// Sigmas refused at the S command: the question comes again and "/" keeps the sigmas held
// before the refused answer (the stored ones, or zeros without a record).
TEST(RefusedValue, SigmasAfterARefusalOfferTheSigmasBeforeIt) {
  struct Case {
    const char* what;
    bool stored;          // the phase has sigma records
    const char* answer;   // the refused sigmas (a triclinic group: all six)
    const char* refusal;
    const char* abcsig;   // the records written after "/"
    const char* angsig;
  };
  const Case cases[] = {
      {"sigma a too wide", true, "1e10 /", " *** Sigma(a) does not fit its record in the experiment file - try again\n",
       "  0.001000  0.002000  0.003000    N    0", "    0.0100    0.0200    0.0300"},
      {"sigma beta too wide", true, "0.5 0.5 0.5 0.5 1e10 0.5",
       " *** Sigma(beta) does not fit its record in the experiment file - try again\n",
       "  0.001000  0.002000  0.003000    N    0", "    0.0100    0.0200    0.0300"},
      {"sigma c too wide, no record", false, "0.5 0.5 1e12 /",
       " *** Sigma(c) does not fit its record in the experiment file - try again\n",
       "  0.000000  0.000000  0.000000    N    0", "    0.0000    0.0000    0.0000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("refsig");
    Records recs = onephase("P 1");
    if (!c.stored)
      std::erase_if(recs, [](const auto& kt) { return kt.first == "CRS1  ABCSIG" || kt.first == "CRS1  ANGSIG"; });
    writeexp("TEST.EXP", recs);
    RunResult r = run(program("drv_editors_phase"), {"TEST"}, std::string("S\n") + c.answer + "\n/\nX\n");
    EXPECT_EQ(r.err, kPhaseEnded) << r.out;
    const std::string ask = " Enter real lattice parameter Sigmas (Angstroms & degrees)\n" + kAgain +
                            " Enter Sigmas for a, b, c, alpha, beta and gamma >";
    EXPECT_HAS(r.out, c.refusal + ask + " Enter phase edit command");
    EXPECT_EQ(count(r.out, c.refusal), 1u) << r.out;
    auto after = live("TEST.EXP");
    EXPECT_EQ(after["CRS1  ABCSIG"], c.abcsig);
    EXPECT_EQ(after["CRS1  ANGSIG"], c.angsig);
  }
}

// The experiment of the form-factor editors: an X-ray type, a special type's table and a
// magnetic type.
Records ffexp() {
  return {{"     VERSION", "    6"},
          {"      DESCR ", "  Form factor files"},
          {" AFAC FE    ", "11.0000 4.5000 7.0000 0.3000 3.5000 15.000 2.0000 70.000 1.5000"},
          {" AFAC FE+3  ", " 9.5000 4.2000 6.2000 0.4000 3.1000 12.500 1.4000 60.000 0.8000"},
          {" AFAC FE+3 M", " 0.4000 14.000 0.3000 6.0000 0.3000 2.5000 0.0000 0.0000 0.0000"},
          {" AFAC FE+3 N", " 1.5000 20.000 1.2000 7.0000 0.4000 2.8000 0.0000 0.0000 0.0100 1.50"},
          {" FFX  QA    ", "    2"},
          {" FFX  QA   1", "     1.0     1.0"},
          {" STLX QA   1", "     0.0     2.0"},
          {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
}

// A value that is not finite, in either column and in any spelling (or a number too large for
// a real), ends the reading of a form-factor file in every editor before the point is stored:
// the line names the file and the line, the points before it are the table, and the table
// written (U) holds only them.
TEST(RefusedValue, FormFactorFileValueNotFiniteIsRefusedBeforeItIsStored) {
  struct Case {
    const char* value;
    bool inff;  // in the form-factor column (else in the sin(theta)/lambda column)
  };
  const Case cases[] = {{"nan", true},  {"NaN", false},     {"-nan", true}, {"inf", true},       {"+Inf", false},
                        {"-INF", true}, {"Infinity", true}, {"-infinity", false}, {"1e40", true}, {"-1.0E+39", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    ScratchDir dir("refff");
    const std::string bad = c.inff ? std::string("0.3 ") + c.value : std::string(c.value) + " 7";
    // Line 3 is blank: the line counted is the file's own.
    writefile("FF.DAT", "0.0 10\n0.1, 9\n\n0.2 8\n" + bad + "\n0.4 6\n");
    const std::string said =
        " ERROR - form factor file FF.DAT, line 5: a value that is not a finite number is out of range;"
        " the point is not taken.\n";
    writeexp("T.EXP", ffexp());
    RunResult x = run(program("drv_editors_ff"), {"T", "edtxff"}, "QA\nR\nFF.DAT\nU\nX\n", {"DISPLAY="});
    EXPECT_EQ(x.err, kFfEnded) << x.out;
    EXPECT_HAS(x.out, " Reading from data file: " + pad("FF.DAT", 80) + "\n" + said + "  3 points in file.\n");
    auto recs = live("T.EXP");
    EXPECT_EQ(recs[" FFX  QA    "], "    3");
    EXPECT_EQ(recs[" FFX  QA   1"], " 10.0000  9.0000  8.0000");
    EXPECT_EQ(recs[" STLX QA   1"], "  0.0000  0.1000  0.2000");

    // The magnetic editor, which has no range for its values, refuses it as well.
    RunResult m = run(program("drv_editors_ff"), {"T", "edtmff"}, "FE+3\nR\nFF.DAT\nE\nL\nX\nX\n", {"DISPLAY="});
    EXPECT_EQ(m.err, kFfEnded) << m.out;
    EXPECT_HAS(m.out, said + "    3 points in file.\n");
    EXPECT_HAS(m.out, "  3           0.2000           8.0000\n");
    EXPECT_HASNOT(m.out, "  4     ");
    // The neutron editor's special table reads the same way.
    RunResult n = run(program("drv_editors_ff"), {"T", "edtnff"}, "QA\nR\nFF.DAT\nX\n", {"DISPLAY="});
    EXPECT_EQ(n.err, kFfEnded) << n.out;
    EXPECT_HAS(n.out, said + "  3 points in file.\n");
  }
}

}  // namespace
}  // namespace kvel::test
