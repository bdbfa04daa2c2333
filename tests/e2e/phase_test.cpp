// The phase editor end to end: the test driver starts a run on an experiment in a scratch
// folder, the answers come on standard input, and the transcript and the experiment file's
// records are checked afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kEnded = "STOP Phase driver ended statement executed\n";
const std::string kFullPrompt = " Enter phase edit command(<?>,$,D,E,F,M,I,L,R,S,X) >";
const std::string kShortPrompt = " Enter phase edit command(<?>,$,I,R) >";

// Keys of the live records that begin with PREFIX.
std::vector<std::string> keyswith(const std::map<std::string, std::string>& recs, const std::string& prefix) {
  std::vector<std::string> v;
  for (const auto& [k, t] : recs)
    if (k.compare(0, prefix.size(), prefix) == 0) v.push_back(k);
  return v;
}

Records base() {
  return {{"     VERSION", "    6"}, {"      DESCR ", "  Phase editor test"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
}

// RECORDS filled up with other records to TOTAL records.
Records filled(Records records, int total) {
  for (int i = static_cast<int>(records.size()) + 1; i <= total; ++i) {
    const std::string n = std::to_string(i);
    records.push_back({"FILL" + std::string(8 - n.size(), '0') + n, "  filler"});
  }
  return records;
}

// The records of a phase as the editor leaves them.
void addphase(Records& r, int p, const std::string& name, const std::string& sg, const std::string& abc,
              const std::string& angles, const std::string& natom = "    0") {
  const std::string crs = "CRS" + std::to_string(p) + "  ";
  r.push_back({crs + "  PNAM", "  " + name});
  r.push_back({crs + " NATOM", natom});
  r.push_back({crs + "SG SYM", "  " + sg});
  r.push_back({crs + "ABC   ", abc});
  r.push_back({crs + "ANGLES", angles});
  r.push_back({crs + "CELVOL", "        100.000"});
  r.push_back({crs + "SPAXIS", "    0    0    1"});
}

RunResult drive(std::string_view input, const std::string& mode = "edtphas") {
  return run(program("drv_editors_phase"), {"TEST", mode}, input);
}

TEST(PhaseEditor, FirstPhaseOfANewExperiment) {
  ScratchDir dir("phnew");
  RunResult r = drive("y\nNew one\nI\nfirst phase\nf m 3 m\n5.64\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " There is no phase information present\n *** No phase exists ***\n" + kShortPrompt);
  EXPECT_HAS(r.out,
             " Enter identifying name for new phase number 1. \n   > No space group information found\n"
             " Enter space group symbol (ex:  P n a 21, P 42/n c m, R -3 c, P 42/m,\n"
             " R -3 m R for rhombohedral setting) >");
  EXPECT_HAS(r.out, " Space group F m 3 m");
  EXPECT_HAS(r.out,
             " Enter real lattice parameters (Angstroms)\n Enter a > Lattice parameters are\n"
             "     a,b,c  =  5.640000  5.640000  5.640000\n"
             "     angles =    90.000    90.000    90.000\n"
             "     volume =        179.406\n"
             " Lattice symmetry is cubic\n Space group symmetry is cubic\n" +
                 kFullPrompt);
  EXPECT_HASNOT(r.out, "( enter / if current values are OK )");

  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["CRS1    PNAM"], "  first phase");
  EXPECT_EQ(recs["CRS1   NATOM"], "    0");
  EXPECT_EQ(recs["CRS1  SG SYM"], "  F m 3 m");
  EXPECT_EQ(recs["CRS1  ABC   "], "  5.640000  5.640000  5.640000    N    0");
  EXPECT_EQ(recs["CRS1  ANGLES"], "   90.0000   90.0000   90.0000");
  EXPECT_EQ(recs["CRS1  CELVOL"], "        179.406");
  EXPECT_EQ(recs["CRS1  SPAXIS"], "    0    0    1");
  EXPECT_EQ(recs["  DSGL CDAT1"], "  DRAD ARAD NOFO");
  // The new file's own three records, the phase flags and the nine phase records: nothing else.
  EXPECT_EQ(recs.size(), 3u + 1u + 7u + 1u);
}

// Each crystal system asks only for the values its Laue class leaves free; values typed on one
// line answer the shrinking prompts without asking again.
struct CellCase {
  const char* name;
  const char* symbol;      // as typed
  const char* cell;        // one line of answers
  const char* prompts;     // the cell prompts as printed, in order
  const char* stored;      // the "SG SYM" text
  const char* abc;
  const char* angles;
  const char* volume;
  const char* verdict;     // the lattice check's two lines
};

void PrintTo(const CellCase& c, std::ostream* os) { *os << c.name; }

class CellEntry : public ::testing::TestWithParam<CellCase> {};

TEST_P(CellEntry, AsksTheFreeValuesAndWritesTheCell) {
  const CellCase& c = GetParam();
  ScratchDir dir("phcell");
  writeexp("TEST.EXP", base());
  RunResult r = drive(std::string("I\nnamed\n") + c.symbol + "\n" + c.cell + "\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, c.prompts);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1  SG SYM"], c.stored);
  EXPECT_EQ(recs["CRS1  ABC   "], c.abc);
  EXPECT_EQ(recs["CRS1  ANGLES"], c.angles);
  EXPECT_EQ(recs["CRS1  CELVOL"], c.volume);
  EXPECT_HAS(r.out, std::string(c.verdict) + kFullPrompt);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, CellEntry,
    ::testing::Values(
        CellCase{"Orthorhombic", "p n a 21", "5 6 7", " Enter real lattice parameters (Angstroms)\n Enter a, b and c > Lattice", "  P n a 21",
                 "  5.000000  6.000000  7.000000    N    0", "   90.0000   90.0000   90.0000", "        210.000", " Lattice symmetry is orthorhombic\n Space group symmetry is orthorhombic\n"},
        CellCase{"Tetragonal", "P 42/N C M", "4 9", " Enter a and c > Lattice", "  P 42/n c m", "  4.000000  4.000000  9.000000    N    0",
                 "   90.0000   90.0000   90.0000", "        144.000", " Lattice symmetry is tetragonal\n Space group symmetry is tetragonal\n"},
        // The monoclinic prompts are cut after 23 characters: "Beta" keeps one blank.
        CellCase{"MonoclinicB", "P 21/c", "5\n6 7 100", " Enter real lattice parameters (Angstroms & degrees)\n Enter a, b, c and Beta  >"
                                             " Enter b, c and Beta  > Lattice",
                 "  P 21/c", "  5.000000  6.000000  7.000000    N    0", "   90.0000  100.0000   90.0000", "        206.810", " Lattice symmetry is monoclinic\n Space group symmetry is monoclinic\n"},
        CellCase{"MonoclinicC", "P 1 1 21/b", "5 6 7 95", " Enter a, b, c and Gamma > Lattice", "  P 1 1 21/b",
                 "  5.000000  6.000000  7.000000    N    0", "   90.0000   90.0000   95.0000", "        209.201", " Lattice symmetry is monoclinic\n Space group symmetry is monoclinic\n"},
        CellCase{"Hexagonal", "p 63/m m c", "3 5", " Enter a and c > Lattice", "  P 63/m m c", "  3.000000  3.000000  5.000000    N    0",
                 "   90.0000   90.0000  120.0000", "         38.971", " Lattice is hexagonal/trigonal\n Space group symmetry is hexagonal/trigonal\n"},
        CellCase{"Rhombohedral", "r -3 m r", "5 75", " Enter real lattice parameters (Angstroms & degrees)\n Enter a and alpha > Lattice",
                 "  R -3 m R", "  5.000000  5.000000  5.000000    N    0", "   75.0000   75.0000   75.0000", "        114.135", " Lattice symmetry is rhombohedral\n Space group symmetry is rhombohedral\n"},
        CellCase{"Triclinic", "P -1", "5 6 7 80 85 95",
                 " Enter a, b, c, alpha, beta and gamma > Lattice", "  P -1", "  5.000000  6.000000  7.000000    N    0",
                 "   80.0000   85.0000   95.0000", "        204.900", " Lattice is triclinic\n Space group symmetry is triclinic\n"}),
    [](const ::testing::TestParamInfo<CellCase>& info) { return std::string(info.param.name); });

TEST(PhaseEditor, SecondPhaseOffersTheFirstCellAndTheBlankNameAborts) {
  ScratchDir dir("phtwo");
  Records r0 = base();
  r0.push_back({" EXPR  NHST ", "    1"});
  r0.push_back({"HST  1 NPHAS", "    0    0    0    0    0    0    0    0    0"});
  writeexp("TEST.EXP", r0);
  RunResult r = drive("I\nfirst\nf m 3 m\n5.64\nI\n\nI\nsecond\np 21 21 21\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Enter identifying name for new phase number 2. Blank line aborts insertion\n   >"
                    " Phase insertion is aborted --------- **********\n");
  // The second phase is offered the first phase's cell; "/" takes it, and the lower space-group
  // symmetry is let through with the note.
  EXPECT_HAS(r.out, " Enter real lattice parameters (Angstroms)\n        ( enter / if current values are OK )\n"
                    " Enter a, b and c > Lattice parameters are\n     a,b,c  =  5.640000  5.640000  5.640000\n");
  EXPECT_HAS(r.out, " Lattice symmetry is cubic\n Space group symmetry is lower than cubic\n"
                    " You may have to manually distort your lattice before refinement\n" +
                        kFullPrompt);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    1    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  1 NPHAS"], "    1    1    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["CRS2    PNAM"], "  second");
  EXPECT_EQ(recs["CRS2  SG SYM"], "  P 21 21 21");
  EXPECT_EQ(recs["CRS2  ABC   "], "  5.640000  5.640000  5.640000    N    0");
  EXPECT_EQ(recs["  DSGL CDAT2"], "  DRAD ARAD NOFO");
}

TEST(PhaseEditor, InsertTakesTheLowestFreeSlotAndRefusesATenthPhase) {
  ScratchDir dir("phslot");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    1    0    3    0    0    0    0    0    0"});
  addphase(r0, 1, "one", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  addphase(r0, 3, "three", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("I\ntwo\nP 2/m\n5 6 7 100\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Enter identifying name for new phase number 2. Blank line aborts insertion");
  EXPECT_EQ(live("TEST.EXP")[" EXPR NPHAS "], "    1    1    3    0    0    0    0    0    0");

  Records full = base();
  full.push_back({" EXPR NPHAS ", "    1    1    1    1    1    1    1    1    1"});
  for (int p = 1; p <= 9; ++p)
    addphase(full, p, "p" + std::to_string(p), "P 1", "  5.000000  6.000000  7.000000    N    0",
             "   80.0000   85.0000   95.0000");
  writeexp("TEST.EXP", full);
  const std::string before = readfile("TEST.EXP");
  r = drive("I\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " *** No more phases can be inserted ***\n" + kFullPrompt);
  EXPECT_EQ(readfile("TEST.EXP"), before);
}

TEST(PhaseEditor, TypedAheadSymbolLinesAndCellOnOneLine) {
  ScratchDir dir("phahead");
  writeexp("TEST.EXP", base());
  // "I" and the name are separate lines (the name is a whole line); the cell is one line.
  RunResult r = drive("I\nahead\n  p n a 21\n5 6 7\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, "Enter b and c"), 0u);
  EXPECT_EQ(count(r.out, "Enter c >"), 0u);
  EXPECT_HAS(r.out, " Name of phase no. 1\n ahead");
  EXPECT_HAS(r.out, " The phase is non-magnetic\n");
  EXPECT_EQ(live("TEST.EXP")["CRS1  SG SYM"], "  P n a 21");
}

TEST(PhaseEditor, SpaceGroupQuestionRefusesSlashWithoutASymbolAndAsksAgainAfterAnError) {
  ScratchDir dir("phsg");
  writeexp("TEST.EXP", base());
  // The answer is cut after 20 characters: the illegal characters past them are never seen.
  RunResult r = drive("I\nx\n/\n\nQ 1\np 21/c              %%%\n5 6 7 100\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " *** A space group symbol must be given - ERROR - ***\n");
  // The empty line is asked again with the examples line; the rejected symbol is reported by
  // the interpreter and asked again.
  EXPECT_GE(count(r.out, " Enter space group symbol (ex:  P n a 21, P 42/n c m, R -3 c, P 42/m,"), 4u);
  EXPECT_HAS(r.out, " ****** Error processing symbol Q 1");
  EXPECT_EQ(live("TEST.EXP")["CRS1  SG SYM"], "  P 21/c");
}

TEST(PhaseEditor, AStoredSymbolTheInterpreterRejectsCannotBeKept) {
  ScratchDir dir("phbadsg");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  addphase(r0, 1, "bad group", "Q 9", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("E\n/\n/\nP 1\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " The space group for this phase is :Q 9                 \n"
                    " Enter space group symbol (ex:  P n a 21, P 42/n c m, R -3 c, P 42/m,\n"
                    " R -3 m R for rhombohedral setting) > *** A space group symbol must be given - ERROR - ***\n");
  EXPECT_EQ(live("TEST.EXP")["CRS1  SG SYM"], "  P 1");
}

TEST(PhaseEditor, UnreadableRecordsStopWithTheirKey) {
  struct Case {
    const char* key;
    const char* text;
    const char* answers;
  };
  const Case cases[] = {
      {"CRS1   NATOM", "  abc", "D 1\nX\n"},
      {" EXPR  NHST ", "   x1", "X\n"},
      {"HST  1 NPHAS", "    1    ?", "M 1\nX\nX\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ScratchDir dir("phunread");
    Records r0 = base();
    r0.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
    r0.push_back({" EXPR  NHST ", "    1"});
    r0.push_back({" EXPR  HTYP1", "  SNC "});
    r0.push_back({"HST  1 NPHAS", "    1    0    0    0    0    0    0    0    0"});
    addphase(r0, 1, "one", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
    for (auto& [k, t] : r0)
      if (k == c.key) t = c.text;
    writeexp("TEST.EXP", r0);
    RunResult r = drive(c.answers);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "");
    EXPECT_HAS(r.out, std::string(" *** ERROR - The experiment file record \"") + c.key + "\" cannot be read");
  }
}

TEST(PhaseEditor, LatticeCheckRefusalSendsBackToSpaceGroupAndCell) {
  ScratchDir dir("phrefuse");
  writeexp("TEST.EXP", base());
  // A rhombohedral cell with alpha = 109.47 degrees has a hexagonal reciprocal metric, which a
  // group on rhombohedral axes does not fit.
  RunResult r = drive("I\nrh\nR -3 m R\n5 109.4712206\n/\n5 80\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Lattice is hexagonal/trigonal\n"
                    " Space group symmetry is not consistent with hexagonal/trigonal lattice\n"
                    " You cannot proceed under these conditions - \n"
                    " enter more appropriate lattice parameters and/or space group\n");
  EXPECT_HAS(r.out, " The space group for this phase is :R -3 m R            \n");
  EXPECT_HAS(r.out, " R -3 m R for rhombohedral setting)  ( / if OK) > Space group information not changed\n");
  EXPECT_HAS(r.out, " Lattice parameters:\n a,b,c =     5.000000    5.000000    5.000000\n"
                    " alpha,beta,gamma =      109.471     109.471     109.471\n");
  EXPECT_HAS(r.out, " Lattice symmetry is rhombohedral\n Space group symmetry is rhombohedral\n");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1  ANGLES"], "   80.0000   80.0000   80.0000");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
}

Records twophases() {
  Records r = base();
  r.push_back({" EXPR NPHAS ", "    1    0    1    0    0    0    0    0    0"});
  r.push_back({" EXPR  NHST ", "    2"});
  r.push_back({" EXPR  HTYP1", "  PXC  SXC "});
  addphase(r, 1, "kept phase", "F m 3 m", "  5.640000  5.640000  5.640000    N    0", "   90.0000   90.0000   90.0000");
  addphase(r, 3, "doomed phase", "P 21/c", "  5.000000  6.000000  7.000000    N    0", "   90.0000  100.0000   90.0000");
  r.push_back({"CRS3  ABCSIG", "  0.010000  0.010000  0.010000    N    0"});
  r.push_back({"  DSGL CDAT1", "  DRAD ARAD NOFO"});
  r.push_back({"  DSGL CDAT3", "  DRAD ARAD NOFO"});
  r.push_back({"HAP1 1PHSFR ", "     1.0000        N    0"});
  r.push_back({"HAP3 1PHSFR ", "     1.0000        N    0"});
  r.push_back({"HAP3 1PRCF  ", "    1    6"});
  r.push_back({"HAP3 2XTLELM", "  something"});
  r.push_back({"HST  1 NPHAS", "    1    0    1    0    0    0    0    0    0"});
  r.push_back({"HST  2 NPHAS", "    0    0    1    0    0    0    0    0    0"});
  return r;
}

TEST(PhaseEditor, DeletionRemovesThePhaseAndHistogramPhaseRecords) {
  ScratchDir dir("phdel");
  writeexp("TEST.EXP", twophases());
  RunResult r = drive("D 3\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kFullPrompt + " Phase name:\n doomed phase" + std::string(54, ' ') +
                        "\n deleted\n");
  auto recs = live("TEST.EXP");
  EXPECT_TRUE(keyswith(recs, "CRS3").empty());
  EXPECT_TRUE(keyswith(recs, "HAP3").empty());
  EXPECT_EQ(keyswith(recs, "CRS1").size(), 7u);
  EXPECT_EQ(recs["HAP1 1PHSFR "], "     1.0000        N    0");
  EXPECT_EQ(recs["  DSGL CDAT3"], "  DRAD ARAD NOFO");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  1 NPHAS"], "    1    0    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  2 NPHAS"], "    0    0    0    0    0    0    0    0    0");
  // One phase left: the full menu, and the listing shows only phase 1.
  const std::string after = r.out.substr(r.out.find(" deleted\n"));
  EXPECT_HAS(after, kFullPrompt + " Name of phase no. 1\n kept phase");
  EXPECT_HASNOT(after, "Name of phase no. 3");
}

TEST(PhaseEditor, DeletionRefusals) {
  struct Case {
    const char* answers;
    const char* message;
    std::size_t times;
  };
  const Case cases[] = {
      {"D 0\nX\n", " *** Phase number 0 out of range (0-9) - ERROR - ***\n", 1},
      {"D 12\nX\n", " *** Phase number * out of range (0-9) - ERROR - ***\n", 1},
      {"D 2\nX\n", " *** Requested phase 2 not present - ERROR - ***\n", 1},
      // The number answered last is the default of the next deletion.
      {"D 12\nD\n,\nX\n", " *** Phase number * out of range (0-9) - ERROR - ***\n", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answers);
    ScratchDir dir("phdelno");
    writeexp("TEST.EXP", twophases());
    const std::string before = readfile("TEST.EXP");
    RunResult r = drive(c.answers);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(count(r.out, c.message), c.times);
    EXPECT_EQ(readfile("TEST.EXP"), before);
  }
  ScratchDir dir("phdelatoms");
  Records recs = twophases();
  for (auto& [k, t] : recs)
    if (k == "CRS3   NATOM") t = "    5";
  writeexp("TEST.EXP", recs);
  const std::string before = readfile("TEST.EXP");
  RunResult r = drive("D 3\nX\n");
  EXPECT_HAS(r.out, " *** Atoms must be deleted from this phase first - ERROR - ***\n" + kFullPrompt);
  EXPECT_EQ(readfile("TEST.EXP"), before);
  EXPECT_EQ(count(readfile("TEST.EXP"), "~~~~"), 0u);
}

TEST(PhaseEditor, DeletingTheLastPhaseGivesTheShortMenuAndXIsRefused) {
  ScratchDir dir("phlast");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    0    1    0    0    0    0    0    0    0"});
  addphase(r0, 2, "only", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("D 2\nX\n");
  // X with no phase is answered as an illegal option and the help ends with the reason; the
  // answers then run out and the run stops at the next question without its normal end.
  EXPECT_HAS(r.out, " deleted\n *** No phase exists ***\n" + kShortPrompt + " *** Illegal option - X - try again ***\n");
  EXPECT_HAS(r.out, " At least one phase must be defined before leaving this menu\n *** No phase exists ***\n");
  EXPECT_NE(r.err, kEnded);
  EXPECT_EQ(live("TEST.EXP")[" EXPR NPHAS "], "    0    0    0    0    0    0    0    0    0");
}

TEST(PhaseEditor, MenuHelpAndIllegalOptions) {
  ScratchDir dir("phhelp");
  writeexp("TEST.EXP", base());
  // With no phase: E, S and F have nothing to work on; each is an illegal option. "Q" drops
  // what follows it on the line.
  RunResult r = drive("E\nS\nF\nQ I\n?\nI\n\nP 1\n1 2 3 90 90 90\n?\nX\n");
  EXPECT_EQ(r.err, kEnded);
  for (const char* letter : {"E", "S", "F", "Q"})
    EXPECT_HAS(r.out, std::string(" *** Illegal option - ") + letter + " - try again ***\n");
  const std::string shorthelp =
      " Phase editing commands:\n"
      "  <?> - Type this help listing\n"
      "  $   - Enter DCL command\n"
      "  I   - Insert new phase\n"
      "  R   - Read phase info. from another experiment file\n"
      " At least one phase must be defined before leaving this menu\n";
  EXPECT_EQ(count(r.out, shorthelp), 5u);
  const std::string fullhelp =
      " Phase editing commands:\n"
      "  <?> - Type this help listing\n"
      "  $   - Enter DCL command\n"
      "  D n - Delete all data for phase \"n\"\n"
      "  E n - Edit phase data for phase \"n\"\n"
      "  F n - Enter unit cell contents data for phase \"n\"\n"
      "  I   - Insert new phase\n"
      "  M n - Modify phase type flag for phase \"n\"\n"
      "  L   - List phase names\n"
      "  R   - Read phase info. from another experiment file\n"
      "  S n - Enter unit cell sigmas\n"
      "  X   - Exit to ARRANG main menu\n"
      " At least one phase must be defined before leaving this menu\n" +
      kFullPrompt;
  EXPECT_EQ(count(r.out, fullhelp), 1u);
  // With no phase a blank name is taken as an empty name.
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1    PNAM"], "");
  EXPECT_TRUE(keyswith(recs, "CRS0").empty());
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
}

TEST(PhaseEditor, ShellEscapeRunsTheCommandAndAsksAgain) {
  ScratchDir dir("phshell");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  addphase(r0, 1, "one", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("$\necho shell-was-here\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Enter system command >");
  EXPECT_HAS(r.out, "shell-was-here\n");
  EXPECT_EQ(count(r.out, kFullPrompt), 2u);
}

TEST(PhaseEditor, ListingByPhaseType) {
  ScratchDir dir("phlist");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    4    2    3   10    1    0    0    0    0"});
  const char* names[] = {"macro", "both", "magnetic", "pawley", "plain"};
  for (int p = 1; p <= 5; ++p)
    addphase(r0, p, names[p - 1], "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("X\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string pad(61, ' ');
  EXPECT_HAS(r.out,
             " There is phase information present\n"
             " Name of phase no. 1\n macro" + pad + "\n The phase is for a macromolecule\n"
             " Name of phase no. 2\n both" + pad + " \n The phase is magnetic. \n"
             " Both nuclear and magnetic peaks will be included in powder pattern calculations\n"
             " Name of phase no. 3\n magnetic" + pad.substr(3) + "\n The phase is magnetic. \n"
             " Only magnetic peaks will be included in powder pattern calculations\n"
             " Name of phase no. 4\n pawley" + pad.substr(1) + "\n The phase is for Pawley extraction\n"
             " Name of phase no. 5\n plain" + pad + "\n The phase is non-magnetic\n" + kFullPrompt);
}

TEST(PhaseEditor, ListingStopsOnAMissingNameRecord) {
  ScratchDir dir("phnoname");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  writeexp("TEST.EXP", r0);
  RunResult r = drive("X\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "");
  EXPECT_HAS(r.out, " ISAM record with KEY = \"CRS1    PNAM\" has problems.\n");
}

TEST(PhaseEditor, OlderLayoutOfThePhaseFlagsIsRead) {
  ScratchDir dir("phold");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "  1  0  0  0  0  0  0  0  0  0  0  0  0  0  0"});
  addphase(r0, 1, "old", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("X\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Name of phase no. 1\n old");
}

// A two-phase experiment with an X-ray histogram, a neutron powder histogram and a neutron
// single-crystal histogram without a phase list.
Records typefixture(const std::string& natom1 = "    0", int flag1 = 1) {
  Records r = base();
  r.push_back({" EXPR NPHAS ", "    " + std::to_string(flag1) + "    1    0    0    0    0    0    0    0"});
  r.push_back({" EXPR  NHST ", "    3"});
  r.push_back({" EXPR  HTYP1", "  SXC  PNC  SNC "});
  addphase(r, 1, "first", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000", natom1);
  addphase(r, 2, "second", "P 1", "  5.000000  6.000000  7.000000    N    0", "   80.0000   85.0000   95.0000");
  r.push_back({"HST  1 NPHAS", "    1    1    0    0    0    0    0    0    0"});
  r.push_back({"HST  2 NPHAS", "    1    1    0    0    0    0    0    0    0"});
  return r;
}

TEST(PhaseEditor, PhaseTypeSetsFlagsSpinFlipsAndNeutronPhaseLists) {
  ScratchDir dir("phtype");
  writeexp("TEST.EXP", typefixture());
  RunResult r = drive("M 2\nD\nB\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kFullPrompt + " The phase is non-magnetic\n Enter phase type (<?>,A,B,C,L,X,Z) >");
  EXPECT_HAS(r.out, " ERROR - invalid phase type selected\n");
  EXPECT_HAS(r.out, " The phase is magnetic. \n"
                    " Both nuclear and magnetic peaks will be included when generating reflections for powder patterns\n"
                    " All spin flips set to \"BLACK\"\n");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS2  SPNFLP"], "  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    2    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  1 NPHAS"], "    1    1    0    0    0    0    0    0    0");  // X-ray: untouched
  EXPECT_EQ(recs["HST  2 NPHAS"], "    1    2    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  3 NPHAS"], "    0    0    0    0    0    0    0    0    0");  // written, nine zeros

  // Back to nuclear only: the spin flips go and the neutron list follows the flag.
  r = drive("M 2\nA\nX\nX\n");
  EXPECT_HAS(r.out, " The phase is now non-magnetic\n   and only nuclear peaks will be included in powder pattern calculations. \n");
  recs = live("TEST.EXP");
  EXPECT_EQ(recs.count("CRS2  SPNFLP"), 0u);
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    1    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  2 NPHAS"], "    1    1    0    0    0    0    0    0    0");

  // Magnetic only, then Pawley; the help of phase 1 offers the macromolecular type.
  r = drive("M 2\nC\nZ\nL\nX\nM 1\n?\nD\nX\nX\n");
  EXPECT_HAS(r.out, " Only magnetic peaks will be generated in the powder patterns\n All spin flips set to");
  EXPECT_HAS(r.out, " The phase is for Pawley extraction only\n Enter phase type (<?>,A,B,C,L,X,Z) >"
                    " The phase is for Pawley extraction only\n");
  EXPECT_HAS(r.out, " Selection of phase type:\n  A  - Nuclear structure only\n  B  - Nuclear and magnetic structure\n"
                    "  C  - Magnetic structure only\n  D  - Macromolecular structure\n  Z  - Pawley extraction for all phases\n"
                    " Enter phase type (<?>,A,B,C,D,L,X,Z) >");
  EXPECT_HAS(r.out, " The phase is for a macromolecule\n");
  recs = live("TEST.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    4   10    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  2 NPHAS"], "    4   10    0    0    0    0    0    0    0");
  // Pawley from magnetic keeps the spin-flip record (only type A removes it).
  EXPECT_EQ(recs.count("CRS2  SPNFLP"), 1u);
}

// The phase type writes the phase list of neutron histogram 3, which has none: the type is not
// asked on a file without room for it, the bytes are as they were; with room for it alone the
// type is set and the spin flips of the magnetic type, counted with it, are refused on their own
// line; with room for both all is written.
TEST(PhaseEditor, PhaseTypeOnANearlyFullFile) {
  const std::string flips = " *** ERROR - file TEST.EXP holds 29999 of its 30000 records and cannot take 2 more - the "
                            "spin flips are left as they were\n";
  for (int room : {0, 1, 2}) {
    SCOPED_TRACE(room);
    ScratchDir dir("phtypefull");
    writeexp("TEST.EXP", filled(typefixture(), 30000 - room));
    const std::string before = readfile("TEST.EXP");
    RunResult r = drive("M 2\nB\nX\nX\n");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kEnded);
    auto recs = live("TEST.EXP");
    if (room == 0) {
      EXPECT_HAS(r.out, " *** ERROR - file TEST.EXP holds 30000 of its 30000 records and cannot take 1 more - the phase "
                        "types are left as they were\n" + kFullPrompt);
      EXPECT_HASNOT(r.out, "Enter phase type");
      EXPECT_EQ(readfile("TEST.EXP"), before);
      continue;
    }
    EXPECT_EQ(count(r.out, flips), room == 1 ? 1u : 0u) << r.out;
    EXPECT_EQ(count(r.out, "ERROR"), room == 1 ? 1u : 0u) << r.out;
    EXPECT_EQ(recs[" EXPR NPHAS "], "    1    2    0    0    0    0    0    0    0");
    EXPECT_EQ(recs["HST  3 NPHAS"], "    0    0    0    0    0    0    0    0    0");
    EXPECT_EQ(recs.count("CRS2  SPNFLP"), room == 2 ? 1u : 0u);
    EXPECT_EQ(readexprecords("TEST.EXP").size(), 30000u);
  }
}

// After an invalid phase type no answer is taken from the rest of a line: the phase-type
// questions and the next menu question each read a fresh line.
TEST(PhaseEditor, InvalidPhaseTypeStopsTypeAheadUntilTheMenuIsAnswered) {
  ScratchDir dir("phtypeahead");
  writeexp("TEST.EXP", typefixture());
  // "X" after "B" and "L" after "X" are dropped; the line "L" lists, then "X" leaves.
  RunResult r = drive("M 2\nQ\nB X\nX L\nL\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string tail = r.out.substr(r.out.find(" All spin flips set to"));
  EXPECT_HAS(tail, " All spin flips set to \"BLACK\"\n Enter phase type (<?>,A,B,C,L,X,Z) >" + kFullPrompt +
                       " Name of phase no. 1\n");
  EXPECT_EQ(count(tail, "Name of phase no. 2\n second"), 1u);
  EXPECT_EQ(live("TEST.EXP")[" EXPR NPHAS "], "    1    2    0    0    0    0    0    0    0");

  // Without the invalid letter the whole line answers: "B X" sets the type and leaves the
  // sub-menu, and the menu takes "X" at once.
  writeexp("TEST.EXP", typefixture());
  r = drive("M 2 B X\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " Enter phase type (<?>,A,B,C,L,X,Z) >"), 0u);
  EXPECT_EQ(live("TEST.EXP")[" EXPR NPHAS "], "    1    2    0    0    0    0    0    0    0");
}

TEST(PhaseEditor, PhaseTypeOfAPhaseWithAtoms) {
  ScratchDir dir("phatoms");
  writeexp("TEST.EXP", typefixture("   10", 4));
  RunResult r = drive("M 1\nA\nB\nC\nZ\nD\nX\nM 2\n\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " No change made to macromolecular phase with atoms\n"), 3u);
  EXPECT_HAS(r.out, " No change made to a phase with atoms\n");
  EXPECT_HAS(r.out, " Enter phase type (<?>,A,B,C,D,L,X,Z) > The phase is for a macromolecule\n");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    4    1    0    0    0    0    0    0    0");
  EXPECT_EQ(recs.count("CRS1  SPNFLP"), 0u);
}

TEST(PhaseEditor, PhaseTypeOfAPhaseThatDoesNotExist) {
  ScratchDir dir("phtypeno");
  writeexp("TEST.EXP", typefixture());
  const std::string before = readfile("TEST.EXP");
  RunResult r = drive("M 12\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Selected phase does not exist\n" + kFullPrompt);
  EXPECT_EQ(readfile("TEST.EXP"), before);

  // A free slot: no sub-menu, but the flags and the neutron lists are written.
  r = drive("M 5\nX\n");
  EXPECT_HAS(r.out, " Selected phase does not exist\n" + kFullPrompt);
  EXPECT_EQ(live("TEST.EXP")["HST  3 NPHAS"], "    0    0    0    0    0    0    0    0    0");
}

TEST(PhaseEditor, EditKeepsOrRenamesAndKeepsTheRefinementFlags) {
  ScratchDir dir("phedit");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    3    0    0    0    0    0    0    0    0"});
  addphase(r0, 1, "magnetic one", "P n a 21", "  5.000000  6.000000  7.000000    Y    3", "   90.0000   90.0000   90.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("E\n/\n/\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Current phase name:\n magnetic one" + std::string(54, ' ') + "\n Give new name ( enter / if OK) \n   >");
  EXPECT_HAS(r.out, " The space group for this phase is :P n a 21            \n");
  EXPECT_HAS(r.out, " Space group information not changed\n");
  EXPECT_HAS(r.out, " Lattice parameters:\n a,b,c =     5.000000    6.000000    7.000000\n"
                    " alpha,beta,gamma =       90.000      90.000      90.000\n"
                    " Enter real lattice parameters (Angstroms)\n        ( enter / if current values are OK )\n"
                    " Enter a, b and c > Lattice symmetry is orthorhombic\n");
  EXPECT_HASNOT(r.out, "Lattice parameters are");
  EXPECT_HAS(r.out, " All spin flips set to \"BLACK\"\n");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1    PNAM"], "  magnetic one");
  EXPECT_EQ(recs["CRS1  SG SYM"], "  P n a 21");
  EXPECT_EQ(recs["CRS1  ABC   "], "  5.000000  6.000000  7.000000    Y    3");
  EXPECT_EQ(recs["CRS1  CELVOL"], "        210.000");
  EXPECT_EQ(recs["CRS1  SPNFLP"], "  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.");

  // A new name, a new group and a changed cell; the volume block is shown.
  r = drive("E\nrenamed\nP 21 21 21\n, 6.5 /\nX\n");
  EXPECT_HAS(r.out, " Lattice parameters are\n     a,b,c  =  5.000000  6.500000  7.000000\n");
  recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1    PNAM"], "  renamed");
  EXPECT_EQ(recs["CRS1  SG SYM"], "  P 21 21 21");
  EXPECT_EQ(recs["CRS1  ABC   "], "  5.000000  6.500000  7.000000    Y    3");
  EXPECT_EQ(recs["CRS1  CELVOL"], "        227.500");

  // A cell as the diffractometer reader writes it, (3F10.5) without flag and damping: both
  // read as blank and 0 and are written back so.
  Records r1 = base();
  r1.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  addphase(r1, 1, "measured", "P 21/c", "   8.50004  10.24999  12.75010", "  90.00000 104.50004  90.00000");
  writeexp("TEST.EXP", r1);
  r = drive("E\n/\n/\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Lattice parameters:\n a,b,c =     8.500040   10.249990   12.750100\n"
                    " alpha,beta,gamma =       90.000     104.500      90.000\n");
  recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1  ABC   "], "  8.500040 10.249990 12.750100         0");
  EXPECT_EQ(recs["CRS1  ANGLES"], "   90.0000  104.5000   90.0000");
}

// A name fills text columns 3-68: a longer line keeps its first 66 characters, at insertion
// and at renaming alike, and is shown in full.
TEST(PhaseEditor, LongNamesKeepTheirFirst66Characters) {
  ScratchDir dir("phlong");
  writeexp("TEST.EXP", base());
  const std::string name = std::string(30, 'N') + std::string(36, 'm');
  RunResult r = drive("I\n" + name + "XYZW\nP 1\n5 6 7 80 85 95\nL\nE\n" + name + "QRST\n/\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Name of phase no. 1\n " + name + "\n The phase is non-magnetic\n");
  EXPECT_HAS(r.out, " Current phase name:\n " + name + "\n Give new name ( enter / if OK) \n");
  EXPECT_EQ(live("TEST.EXP")["CRS1    PNAM"], "  " + name);
}

TEST(PhaseEditor, EditAsksWhichPhaseWhenThereAreSeveral) {
  ScratchDir dir("phwhich");
  writeexp("TEST.EXP", twophases());
  // "E 2" names a free slot: asked again; then phase 3.
  RunResult r = drive("E 2\n12\n3\nnew three\n/\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " Phase not found. Enter a new phase number >"), 2u);
  EXPECT_HAS(r.out, " New phase selected\n Current phase name:\n doomed phase");
  EXPECT_HAS(r.out, " Space group P 21/c");
  EXPECT_EQ(live("TEST.EXP")["CRS3    PNAM"], "  new three");
}

TEST(PhaseEditor, SigmasOfACubicPhase) {
  ScratchDir dir("phsig");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  addphase(r0, 1, "cubic", "F m 3 m", "  5.640000  5.640000  5.640000    N    0", "   90.0000   90.0000   90.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("S\n0.01\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " All sigmas for lattice parameters = 0.00\n"
                    " Enter real lattice parameter Sigmas (Angstroms & degrees)\n"
                    "        ( enter / if current values are OK )\n"
                    " Enter Sigma(a) >");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1  ABCSIG"], "  0.010000  0.010000  0.010000    N    0");
  EXPECT_EQ(recs["CRS1  ANGSIG"], "    0.0000    0.0000    0.0000");

  // Stored sigmas are shown; a sigma typed after the command letter answers the question.
  r = drive("S 0.02\nX\n");
  EXPECT_HAS(r.out, " Lattice parameter Sigmas:\n a,b,c =     0.010000    0.010000    0.010000\n"
                    " Sigma(alpha),Sigma(beta),Sigma(gamma) =        0.000       0.000       0.000\n");
  EXPECT_HASNOT(r.out, "Enter Sigma(a) >");
  EXPECT_EQ(live("TEST.EXP")["CRS1  ABCSIG"], "  0.020000  0.020000  0.020000    N    0");
}

// With one phase its number is not asked, but a number after S, F or E that is the phase's
// own number names it, as it does with several phases: it is no answer to the next question.
TEST(PhaseEditor, OnePhaseTakesItsOwnNumberAfterTheCommand) {
  struct Case {
    const char* name;
    int phase;
    std::string input;
  };
  const Case cases[] = {
      {"S 1 then the sigma", 1, "S 1\n0.01\nX\n"},
      {"S 1 and the sigma on one line", 1, "S 1 0.01\nX\n"},
      {"phase 3 alone: S 3", 3, "S 3\n0.01\nX\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("phone");
    Records r0 = base();
    std::string flags;
    for (int p = 1; p <= 9; ++p) flags += p == c.phase ? "    1" : "    0";
    r0.push_back({" EXPR NPHAS ", flags});
    addphase(r0, c.phase, "cubic", "F m 3 m", "  5.640000  5.640000  5.640000    N    0",
             "   90.0000   90.0000   90.0000");
    writeexp("TEST.EXP", r0);
    RunResult r = drive(c.input);
    EXPECT_EQ(r.err, kEnded);
    EXPECT_HASNOT(r.out, "Illegal option");
    EXPECT_HASNOT(r.out, "Enter phase number");
    const std::string crs = "CRS" + std::to_string(c.phase) + "  ";
    EXPECT_EQ(live("TEST.EXP")[crs + "ABCSIG"], "  0.010000  0.010000  0.010000    N    0");
  }

  // F 1 and E 1 work on the phase: the composition menu and the phase name question come next.
  ScratchDir dir("phone2");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  addphase(r0, 1, "cubic", "F m 3 m", "  5.640000  5.640000  5.640000    N    0", "   90.0000   90.0000   90.0000");
  writeexp("TEST.EXP", r0);
  RunResult r = drive("F 1\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HASNOT(r.out, "Illegal option");
  EXPECT_HAS(r.out, " Enter unit cell composition edit command (<?>,$,C,E,F,L,X) >");
  r = drive("E 1\nrenamed\n/\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HASNOT(r.out, "Illegal option");
  EXPECT_EQ(live("TEST.EXP")["CRS1    PNAM"], "  renamed");
}

TEST(PhaseEditor, SigmaPromptsFollowThePhasesOwnGroup) {
  ScratchDir dir("phsig2");
  Records r0 = base();
  r0.push_back({" EXPR NPHAS ", "    1    1    0    0    0    0    0    0    0"});
  addphase(r0, 1, "cubic", "F m 3 m", "  5.640000  5.640000  5.640000    N    0", "   90.0000   90.0000   90.0000");
  addphase(r0, 2, "mono", "P 21/c", "  5.000000  6.000000  7.000000    N    0", "   90.0000  100.0000   90.0000");
  writeexp("TEST.EXP", r0);
  // Editing phase 1 leaves its cubic group interpreted; the sigmas of phase 2 are still asked
  // by its own monoclinic class.
  RunResult r = drive("E 1\n/\n/\n/\nS 2\n0.1 0.2 0.3 0.5\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Enter Sigmas for a, b, c and beta  >");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS2  ABCSIG"], "  0.100000  0.200000  0.300000    N    0");
  EXPECT_EQ(recs["CRS2  ANGSIG"], "    0.0000    0.5000    0.0000");
}

TEST(PhaseEditor, InsertWritesThePowderDefaultsOfTheNewPhase) {
  ScratchDir dir("phprof");
  Records r0 = base();
  r0.push_back({" EXPR  NHST ", "    1"});
  r0.push_back({" EXPR  HTYP1", "  PXC "});
  r0.push_back({"HST  1PRCF1 ", "    2    3   0.01000"});
  r0.push_back({"HST  1PRCF11", "  0.100000E+01  0.200000E+01  0.300000E+01"});
  writeexp("TEST.EXP", r0);
  RunResult r = drive("I\npowder\nf m 3 m\n5.64\nX\n");
  EXPECT_EQ(r.err, kEnded);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["HAP1 1PRCF  "], "    2    3   0.01000");
  EXPECT_EQ(recs["HAP1 1PRCF 1"], "  0.100000E+01  0.200000E+01  0.300000E+01");
  EXPECT_EQ(recs["HST  1 NPHAS"], "    1    0    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  1BAKGD "], "    2    3    Y    0    Y");
}

// A cubic phase 1 and a powder histogram with its profile but no defaults yet.
Records cubicwithpowder() {
  Records r = base();
  r.push_back({" EXPR NPHAS ", "    1    0    0    0    0    0    0    0    0"});
  addphase(r, 1, "cubic", "F m 3 m", "  5.640000  5.640000  5.640000    N    0", "   90.0000   90.0000   90.0000");
  for (auto& [k, t] : r)
    if (k == "CRS1  CELVOL") t = "        179.406";  // as the cell rewrites it
  r.push_back({" EXPR  NHST ", "    1"});
  r.push_back({" EXPR  HTYP1", "  PXC "});
  r.push_back({"HST  1PRCF1 ", "    2    3   0.01000"});
  r.push_back({"HST  1PRCF11", "  0.100000E+01  0.200000E+01  0.300000E+01"});
  return r;
}

// A new phase, a new space group, cell or cell sigmas are counted before the first record is written: one record
// short of them the change is refused in one line and the file's bytes are as they were; with
// exact room it is made and the file is full. The new phase counts its name, atom count, space
// group, cell, axis and data-set records (eight), the default pairs of both phases with the
// powder histogram (eight each) and the histogram's defaults (eleven).
TEST(PhaseEditor, NewPhaseCellAndSigmasOnANearlyFullFile) {
  struct Case {
    const char* name;
    std::string refused;  // the answers of the refused change
    std::string made;     // the answers of the change made
    int added;
    std::string what;
    std::string key;  // a record the change writes
    std::vector<std::string> dropped = {};  // records of phase 1 taken out of the fixture
  };
  const std::vector<Case> cases = {
      {"new phase", "I\nsecond\nX\n", "I\nsecond\np 21 21 21\n5 6 7\nX\n", 8 + 8 + 8 + 11,
       "the phases are left as they were", "HAP2 1 ZONE "},
      {"sigmas", "S\n0.01\nX\n", "S\n0.01\nX\n", 2, "the cell sigmas are left as they were", "CRS1  ANGSIG"},
      // The edited phase's cell entered anew: its three records are added.
      {"cell", "E\n/\n/\n5.64\nX\n", "E\n/\n/\n5.64\nX\n", 3, "the cell is left as it was", "CRS1  CELVOL",
       {"CRS1  ABC   ", "CRS1  ANGLES", "CRS1  CELVOL"}},
      // The edited phase's space group entered anew: its record is added.
      {"space group", "E\n/\nf m 3 m\n/\nX\n", "E\n/\nf m 3 m\n/\nX\n", 1, "the space group is left as it was",
       "CRS1  SG SYM", {"CRS1  SG SYM"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("phfull");
    Records fixture = cubicwithpowder();
    std::erase_if(fixture, [&](const auto& rec) {
      return std::find(c.dropped.begin(), c.dropped.end(), rec.first) != c.dropped.end();
    });
    const int total = 30000 - c.added + 1;
    writeexp("TEST.EXP", filled(fixture, total));
    const std::string before = readfile("TEST.EXP");
    RunResult r = drive(c.refused);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(count(r.out, " *** ERROR - file TEST.EXP holds " + std::to_string(total) +
                               " of its 30000 records and cannot take " + std::to_string(c.added) + " more - " +
                               c.what + "\n"),
              1u)
        << r.out;
    EXPECT_EQ(readfile("TEST.EXP"), before);

    writeexp("TEST.EXP", filled(fixture, 30000 - c.added));
    r = drive(c.made);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(count(r.out, "ERROR"), 0u) << r.out;
    EXPECT_EQ(readexprecords("TEST.EXP").size(), 30000u);
    EXPECT_EQ(live("TEST.EXP").count(c.key), 1u);
  }
}

// A cell edge or sigma too wide for F10.6 keeps as many decimals as fit; an edge of 0 or less
// and a value that fits in no form are refused with one line saying why, and the cell is asked
// again with the defaults held before (here none). The next run reads the records back.
TEST(PhaseEditor, CellValuesTooWideForTheirFields) {
  ScratchDir dir("phwide");
  writeexp("TEST.EXP", base());
  RunResult r = drive("I\nwide\nP 1\n0 6 7 90 90 90\n5 -7.3 7 90 90 90\n1E9 6 7 90 90 90\n1E5 1E5 1E5 90 90 90\n"
                      "1000.5 6 7 90 90 90\nS\n-1E8 0 0 0 0 0\n-100 1000.5 0.01 0 0 0\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string head = " Enter real lattice parameters (Angstroms & degrees)\n";
  const std::string keep = "        ( enter / if current values are OK )\n";
  const std::string ask = " Enter a, b, c, alpha, beta and gamma >";
  const std::string nofit = " does not fit its record in the experiment file - try again\n";
  EXPECT_HAS(r.out, head + ask + " *** Lattice parameter a must be greater than 0 - try again\n" + head + ask +
                        " *** Lattice parameter b must be greater than 0 - try again\n" + head + ask +
                        " *** Lattice parameter a" + nofit + head + ask + " *** The cell volume" + nofit + head + ask +
                        " Lattice parameters are\n     a,b,c  =**********  6.000000  7.000000\n");
  const std::string sighead = " Enter real lattice parameter Sigmas (Angstroms & degrees)\n" + keep;
  EXPECT_HAS(r.out, " Enter Sigmas for a, b, c, alpha, beta and gamma > *** Sigma(a)" + nofit + sighead +
                        " Enter Sigmas for a, b, c, alpha, beta and gamma >" + kFullPrompt);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1  ABC   "], "1000.50000  6.000000  7.000000    N    0");
  EXPECT_EQ(recs["CRS1  ANGLES"], "   90.0000   90.0000   90.0000");
  EXPECT_EQ(recs["CRS1  CELVOL"], "      42021.000");
  EXPECT_EQ(recs["CRS1  ABCSIG"], "-100.000001000.50000  0.010000    N    0");
  EXPECT_EQ(recs["CRS1  ANGSIG"], "    0.0000    0.0000    0.0000");

  // The next run shows both records as read and, with "/", writes them again unchanged.
  r = drive("E\n/\n/\n/\nS\n/\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Lattice parameters:\n a,b,c =  1000.500000    6.000000    7.000000\n");
  EXPECT_HAS(r.out, " Lattice parameter Sigmas:\n a,b,c =  -100.000000 1000.500000    0.010000\n");
  EXPECT_HASNOT(r.out, " Lattice parameters are");
  EXPECT_EQ(live("TEST.EXP"), recs);
}

// DIFCON on a new experiment made from a CAD-4 file, and later runs on it: the phase editor's
// commands come between the start of a run and its tail.
struct DifconPhase : ::testing::Test {
  ScratchDir dir{"phdifcon"};
  // Attenuator coefficients kept, no listing or plot of the standards, all standards, the
  // polynomial correction.
  const std::string tail = "/\n\n\n\n\n";
  const std::string ok = "STOP DIFCON run ended successfully statement executed\n";

  void SetUp() override {
    writefile("inst82.prm", readfile(sourcedir() + "/tests/fixtures/inst/inst82.prm"));
    Cad4Options opt;
    opt.ndata = 20;
    writecad4("DATA.DAT", cad4gen(opt));
    RunResult r = difcon("y\nWide values\ninst82.prm\nDATA.DAT\nY\nI\nfirst\nP 1\n5 6 7 90 90 90\nX\n" + tail);
    ASSERT_EQ(r.err, ok) << r.out;
  }

  // A later run: the instrument file and the histogram's data file kept, then COMMANDS.
  RunResult again(const std::string& commands) { return difcon("\n\n" + commands + "X\n" + tail); }

  RunResult difcon(const std::string& answers) {
    return run(program("DIFCON"), {"TEST"}, answers, {"kvel=" + sourcedir() + "/tests/fixtures/kvel", "TMPDIR=" + dir.path()});
  }
};

TEST_F(DifconPhase, CellAndSigmasTooWideForTheLayoutAreStoredReadable) {
  RunResult r = again("E\n/\n/\n0 6 7 90 90 90\n1E9 6 7 90 90 90\n1000.5 6 7 90 90 90\nE\n/\n/\n/\n"
                      "S\n1E9 0 0 0 0 0\n-100 1000.5 0.01 0 0 0\nS\n/\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.err, ok) << r.out;
  EXPECT_HAS(r.out, " *** Lattice parameter a must be greater than 0 - try again\n");
  EXPECT_HAS(r.out, " *** Lattice parameter a does not fit its record in the experiment file - try again\n");
  EXPECT_HAS(r.out, " *** Sigma(a) does not fit its record in the experiment file - try again\n");
  // The second E and S read the records the first ones wrote.
  EXPECT_HAS(r.out, " Lattice parameters:\n a,b,c =  1000.500000    6.000000    7.000000\n");
  EXPECT_HAS(r.out, " Lattice parameter Sigmas:\n a,b,c =  -100.000000 1000.500000    0.010000\n");
  const std::string sigmas = "-100.000001000.50000  0.010000    N    0";
  EXPECT_EQ(live("TEST.EXP")["CRS1  ABCSIG"], sigmas);

  // The next run reads them again and ends normally.
  r = again("S\n/\n");
  ASSERT_EQ(r.err, ok) << r.out;
  EXPECT_HAS(r.out, " Lattice parameter Sigmas:\n a,b,c =  -100.000000 1000.500000    0.010000\n");
  EXPECT_EQ(live("TEST.EXP")["CRS1  ABCSIG"], sigmas);
}

TEST_F(DifconPhase, CompositionCountsAndCoefficientsTooWideForTheLayoutAreStoredReadable) {
  // 123456 iron atoms keep one decimal, 1E8 oxygen atoms fit in no form and are asked again.
  // The iron type's B4 of 120 (the atomic data file's 120.000) is written with three decimals.
  RunResult r = again("F\nC\nFE\n123456\nO\n1E8\n4\n\nF\nR\nFE\nU\nX\nX\nX\n");
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.err, ok) << r.out;
  EXPECT_HAS(r.out, " How many O       atoms are in the unit cell? >"
                    " *** The number of O atoms does not fit its record in the experiment file - try again\n"
                    " How many O       atoms are in the unit cell? >");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1   FRML1"], "FE      123456.0O           4.00");
  // F(000): 123456 x 9 + 4 x 6 for neutrons, 123456 x 13.5 + 4 x 4.5 for X-rays.
  EXPECT_EQ(recs["CRS1   F000 "], "1111128.001666674.00");
  EXPECT_EQ(recs[" AFAC FE    "], " 3.000030.0000 3.000060.0000 3.000090.0000 3.0000120.000 1.5000");
  for (const auto& [k, t] : recs) EXPECT_EQ(t.find('*'), std::string::npos) << k << ": " << t;

  // The next run reads the counts back (the listing computes the same F(000)) and the
  // coefficients.
  r = again("F\nF\nR\nFE\nX\nX\nX\n");
  ASSERT_EQ(r.err, ok) << r.out;
  EXPECT_HAS(r.out, " A3,B3,A4,B4,C=   3.00000  90.00000   3.00000 120.00000   1.50000\n");
  auto now = live("TEST.EXP");
  for (const std::string key : {"CRS1   FRML1", "CRS1   F000 ", "CRS1  DENSTY", "CRS1   ABSCO", " AFAC FE    "})
    EXPECT_EQ(now[key], recs[key]) << key;
}

}  // namespace
}  // namespace kvel::test
