// The unit-cell composition editor end to end, reached through the phase editor's F command:
// the phase driver runs in a scratch folder with the invented atomic data fixture, answers on
// standard input; the transcript and the experiment file's records are checked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kEnded = "STOP Phase driver ended statement executed\n";
const std::string kPhasePrompt = " Enter phase edit command(<?>,$,D,E,F,M,I,L,R,S,X) >";
const std::string kMenu = " Enter unit cell composition edit command (<?>,$,C,E,F,L,X) >";
const std::string kHelp =
    " Unit cell composition editing commands:\n"
    "  <?> - Type this help listing\n"
    "  $   - Enter DCL command\n"
    "  C   - Change unit cell composition\n"
    "  E   - Edit unit cell composition data\n"
    "  F   - Edit form factor information\n"
    "  L   - List unit cell composition\n"
    "  X   - Exit to phase editing menu\n"
    " You are limited to 36 atom types for all phases\n";

std::string slot(int n) {
  char k[16];
  std::snprintf(k, sizeof k, " EXPR ATYP%2d", n);
  return k;
}

// An experiment with phase 1 in a cell of 5 x 5 x 4 Angstrom (volume 100), and more phases
// when asked for: phase 2 without any cell records.
Records experiment(bool second = false) {
  Records r = {{"     VERSION", "    6"}, {"      DESCR ", "  Composition test"}};
  r.push_back({" EXPR NPHAS ", second ? "    1    1    0    0    0    0    0    0    0" : "    1    0    0    0    0    0    0    0    0"});
  r.push_back({"CRS1    PNAM", "  cell of 100"});
  r.push_back({"CRS1   NATOM", "    0"});
  r.push_back({"CRS1  SG SYM", "  P 1"});
  r.push_back({"CRS1  ABC   ", "  5.000000  5.000000  4.000000    N    0"});
  r.push_back({"CRS1  ANGLES", "   90.0000   90.0000   90.0000"});
  if (second) {
    r.push_back({"CRS2    PNAM", "  no cell"});
    r.push_back({"CRS2   NATOM", "    0"});
  }
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  return r;
}

Records with(Records r, const Records& more) {
  r.insert(r.end() - 1, more.begin(), more.end());
  return r;
}

RunResult drive(std::string_view input) {
  return run(program("drv_editors_phase"), {"TEST"}, input, {"kvel=" + sourcedir() + "/tests/fixtures/kvel"});
}

std::string howmany(const std::string& type) { return " How many " + pad(type, 8) + "atoms are in the unit cell? >"; }
std::string typeq(int n) {
  char q[64];
  std::snprintf(q, sizeof q, " Enter atom type for type(%2d) (<CR> to quit) >", n);
  return q;
}

TEST(CompositionEditor, TwoTypesGiveFormulaWeightF000DensityAndAbsorption) {
  ScratchDir dir("comp2");
  writeexp("TEST.EXP", experiment());
  RunResult r = drive("F\nC\nFE\n4\nO\n6\n\nX\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);

  // The invented atomic data: FE weight 56, b 9, f(0) = 4 x 3.0 + 1.5, absorption 9 (X-ray)
  // and 2 (neutron); O weight 16, b 6, f(0) = 4 x 1.0 + 0.5, absorption 2 and 0.
  const float vol = 5.0f * 5.0f * 4.0f;
  const float fw = 4 * 56.0f + 6 * 16.0f;
  char density[16];
  std::snprintf(density, sizeof density, "%10.3f", fw / (vol * 0.60228f));
  EXPECT_EQ(std::string(density), "     5.313");

  EXPECT_HAS(r.out, kPhasePrompt + " Unit cell contents not known\n" + kMenu + typeq(1) + howmany("FE") + typeq(2) +
                        howmany("O") + typeq(3) +
                        " Unit cell contents for phase 1:\n"
                        " FE          4.00 O           6.00\n"
                        " F(000) neutrons =   72.00               Formula weight =    320.00\n"
                        " F(000) xrays    =   81.00               The density is       5.313\n"
                        "   X-Ray Abs. Coefs.    0.48   0.48   0.48   0.48   0.48\n"
                        " Neutron Abs. Coef.     0.08 +   0.00 Lambda\n" +
                        kMenu + kPhasePrompt);

  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1   ATYPS"], "    2");
  EXPECT_EQ(recs["CRS1   FRML1"], "FE          4.00O           6.00");
  EXPECT_EQ(recs["CRS1   F000 "], "    72.000    81.000");
  EXPECT_EQ(recs["CRS1  DENSTY"], density);
  EXPECT_EQ(recs["CRS1   ABSCO"], "     0.48     0.48     0.48     0.48     0.48     0.08     0.00");
  EXPECT_EQ(recs[" EXPR  NATYP"], "    2");
  EXPECT_EQ(recs[slot(1)], "  FE          0  1.200 2.500 0.600 0.550 0.700 0.750 0.800 0.850 0.9");
  EXPECT_EQ(recs[slot(2)], "  O           0  0.700 1.400 1.300");
  EXPECT_EQ(recs.count("CRS1   FRML2"), 0u);

  // Entering again lists at once and rewrites the computed records with the same values;
  // X at the first question leaves the file as it was.
  const std::string before = readfile("TEST.EXP");
  r = drive("F\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kPhasePrompt + " Unit cell contents for phase 1:\n FE          4.00 O           6.00\n");
  EXPECT_EQ(readfile("TEST.EXP"), before);
}

// E with a number too wide for F8.2: written with one decimal, or, fitting no form, refused by
// name and asked again on a new line. The next run reads it back ("," keeps it).
TEST(CompositionEditor, EditedNumberTooWideForItsField) {
  ScratchDir dir("compedit");
  writeexp("TEST.EXP", experiment());
  RunResult r = drive("F\nC\nFE\n4\nO\n6\n\nE FE 1E9\n123456\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  // The number typed ahead answers the question without its prompt; the question asked again
  // shows it.
  EXPECT_HAS(r.out, kMenu + " *** The number of FE atoms does not fit its record in the experiment file - try again\n" +
                        howmany("FE") + " Unit cell contents for phase 1:");
  EXPECT_EQ(live("TEST.EXP")["CRS1   FRML1"], "FE      123456.0O           6.00");
  r = drive("F\nE FE ,\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(live("TEST.EXP")["CRS1   FRML1"], "FE      123456.0O           6.00");
}

// A computed value that fits its field in no form (the density and absorption of a cell of
// 1E-9 cubic Angstroms) is named, and its record is removed rather than left with an older
// listing's value; the records that fit are written.
TEST(CompositionEditor, ComputedValuesThatFitNoFormLeaveNoRecord) {
  ScratchDir dir("compwide");
  Records r0 = with(experiment(), {{" AFAC  Z    ", "  1.000  0.000  1.000  0.000  1.000  0.000  1.000  0.000  1.000"},
                                   {" AFAC  Z_   ", " 25.000 3.000 5.000 0.000"},
                                   {" AFAC  Z_XAB", " 10.000 20.00 30.00 40.00 50.00"},
                                   {"CRS1   ATYPS", "    1"},
                                   {"CRS1   FRML1", "Z           1.00"},
                                   {"CRS1   F000 ", "     1.000     2.000"},
                                   {"CRS1  DENSTY", "     3.000"},
                                   {"CRS1   ABSCO", "     1.00     1.00     1.00     1.00     1.00     1.00     1.00"}});
  for (auto& [k, t] : r0) {
    if (k == "CRS1  ABC   ") t = "  0.001000  0.001000  0.001000    N    0";
  }
  writeexp("TEST.EXP", r0);
  RunResult r = drive("F\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " *** The density does not fit its record in the experiment file - not stored\n"
                    " *** Absorption coefficient 1 does not fit its record in the experiment file - not stored\n" +
                        kMenu);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1   F000 "], "     3.000     5.000");
  EXPECT_EQ(recs.count("CRS1  DENSTY"), 0u);
  EXPECT_EQ(recs.count("CRS1   ABSCO"), 0u);
}

TEST(CompositionEditor, DensityAndAbsorptionOfAPhaseWithAndWithoutACell) {
  // A type of weight 25, four in the cell: formula weight 100. Phase 1 has a cell of volume
  // 100 (density 100 / (100 x 0.60228) = 1.660); phase 2 has no cell: nothing to divide by,
  // density and absorption are 0.
  const Records types = {{" AFAC  Z    ", "  1.000  0.000  1.000  0.000  1.000  0.000  1.000  0.000  1.000"},
                         {" AFAC  Z_   ", " 25.000 3.000 5.000 0.000"},
                         {" AFAC  Z_XAB", " 10.000 20.00 30.00 40.00 50.00"},
                         {"CRS1   ATYPS", "    1"},
                         {"CRS1   FRML1", "Z           4.00"},
                         {"CRS2   ATYPS", "    1"},
                         {"CRS2   FRML1", "Z           4.00"}};
  ScratchDir dir("compvol");
  writeexp("TEST.EXP", with(experiment(true), types));
  RunResult r = drive("F 1\nX\nF 2\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1  DENSTY"], "     1.660");
  EXPECT_EQ(recs["CRS1   F000 "], "    12.000    20.000");
  EXPECT_EQ(recs["CRS1   ABSCO"], "     0.40     0.80     1.20     1.60     2.00     0.20     0.00");
  EXPECT_EQ(recs["CRS2  DENSTY"], "     0.000");
  EXPECT_EQ(recs["CRS2   F000 "], "    12.000    20.000");
  EXPECT_EQ(recs["CRS2   ABSCO"], "     0.00     0.00     0.00     0.00     0.00     0.00     0.00");
  EXPECT_HAS(r.out, " Unit cell contents for phase 2:\n Z           4.00\n"
                    " F(000) neutrons =   12.00               Formula weight =    100.00\n"
                    " F(000) xrays    =   20.00               The density is       0.000\n");
}

TEST(CompositionEditor, EditChangesANumberOrAppendsTheNameRegistered) {
  ScratchDir dir("compedit");
  writeexp("TEST.EXP", experiment());
  // E FE 3 on one line asks nothing more; ZN answered N changes nothing; SI answered Y is
  // appended; QAB and D_2 are registered and stored as QA and D; QAB again finds QA.
  RunResult r = drive("F\nC FE 4 O 6\n\nE FE 3\nE ZN\nN\nE SI\nY\n2\nE QAB Y 1\nE D_2 Y 3\nE QAB\nY\n7\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kMenu + " Unit cell contents for phase 1:\n FE          3.00 O           6.00\n");
  EXPECT_HAS(r.out, kMenu + " Insert new atom type ZN      ? (Y,<N>) > Unit cell contents for phase 1:\n"
                            " FE          3.00 O           6.00\n");
  EXPECT_HAS(r.out, " Insert new atom type SI      ? (Y,<N>) >" + howmany("SI") + " Unit cell contents");
  EXPECT_HAS(r.out, " Unit cell contents for phase 1:\n FE          3.00 O           6.00 SI          2.00 QA          7.00\n"
                    " D           3.00\n");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1   ATYPS"], "    5");
  EXPECT_EQ(recs["CRS1   FRML1"], "FE          3.00O           6.00SI          2.00QA          7.00");
  EXPECT_EQ(recs["CRS1   FRML2"], "D           3.00");
  EXPECT_EQ(recs[" EXPR  NATYP"], "    5");
  EXPECT_EQ(recs[slot(4)], "  QA          0");
  EXPECT_EQ(recs[slot(5)], "  D           0  0.300 1.000 0.000");
  EXPECT_EQ(recs[" FFX  QA    "], "    2");
  EXPECT_EQ(recs[" FFX  QA   1"], "     1.0     1.0");
  EXPECT_EQ(recs[" STLX QA   1"], "     0.0     2.0");
  EXPECT_EQ(recs.count(" AFAC ZN    "), 0u);
}

// A number read from the file that fits no form of its field (1E9 in FRML1) stops E from
// writing the composition: the record is named, and the count and every formula record stay
// as they were, so that they still agree.
TEST(CompositionEditor, CompositionThatCannotBeWrittenIsLeftWhole) {
  ScratchDir dir("compedit");
  const std::string frml1 = "QA      1.00E+09QB          1.00QC          1.00QD          1.00";
  writeexp("TEST.EXP", with(experiment(), {{"CRS1   ATYPS", "    4"}, {"CRS1   FRML1", frml1}}));
  RunResult r = drive("F\nE QE\nY\n2\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  // The listing after the command shows the composition of the file.
  EXPECT_HAS(r.out, howmany("QE") +
                        " *** ERROR - The record \"CRS1   FRML1\" cannot be written: the number of QA atoms fits no form"
                        " of its field; the composition is left as it was\n"
                        " Unit cell contents for phase 1:\n QA      ******** QB          1.00 QC          1.00 QD          1.00\n"
                        " F(000)");
  EXPECT_EQ(count(r.out, " QE          2.00"), 0u) << r.out;
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1   ATYPS"], "    4");
  EXPECT_EQ(recs["CRS1   FRML1"], frml1);
  EXPECT_EQ(recs.count("CRS1   FRML2"), 0u);
  // Nor is the new type registered: no slot, count or flat table of QE.
  EXPECT_EQ(recs.count(slot(1)), 0u);
  EXPECT_EQ(recs.count(" EXPR  NATYP"), 0u);
  EXPECT_EQ(recs.count(" FFX  QE    "), 0u);
}

TEST(CompositionEditor, EditOfAPhaseWithoutCompositionStartsEmpty) {
  ScratchDir dir("compempty");
  writeexp("TEST.EXP", with(experiment(true), {{"CRS1   ATYPS", "    2"}, {"CRS1   FRML1", "QA          5.00QB          6.00"}}));
  // Phase 1 is listed first; phase 2 then starts from nothing.
  RunResult r = drive("F 1\nX\nF 2\nE QC\nY\n1\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Unit cell contents not known\n" + kMenu + " Insert new atom type QC      ? (Y,<N>) >");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS2   ATYPS"], "    1");
  EXPECT_EQ(recs["CRS2   FRML1"], "QC          1.00");
  EXPECT_EQ(recs["CRS1   FRML1"], "QA          5.00QB          6.00");
}

TEST(CompositionEditor, EmptyChangeWritesNoTypesAndLeavesStaleFormulaRecords) {
  ScratchDir dir("compblank");
  writeexp("TEST.EXP", with(experiment(), {{"CRS1   ATYPS", "    5"},
                                           {"CRS1   FRML1", "QA          1.00QB          1.00QC          1.00QD          1.00"},
                                           {"CRS1   FRML2", "QE          1.00"}}));
  RunResult r = drive("F\nC\n\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kMenu + typeq(1) + kMenu + kPhasePrompt);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1   ATYPS"], "    0");
  ASSERT_EQ(recs.count("CRS1   FRML1"), 1u);
  EXPECT_EQ(recs["CRS1   FRML1"], "");
  EXPECT_EQ(recs["CRS1   FRML2"], "QE          1.00");
}

TEST(CompositionEditor, ThirtySixTypesFillTheCompositionAndTheExperimentTable) {
  ScratchDir dir("comp36");
  writeexp("TEST.EXP", experiment(true));
  const std::string names = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string in = "F 1\nC\n";
  for (int i = 0; i < 36; ++i) in += "Q" + std::string(1, names[i]) + " " + std::to_string(i + 1) + "\n";
  // A 37th type for the full composition; then phase 2 wants a type the experiment has no
  // room for, and takes a registered one instead.
  in += "E FE\nX\nF 2\nC\nFE\nqc\n2\n\nX\nX\n";
  RunResult r = drive(in);
  EXPECT_EQ(r.err, kEnded);

  EXPECT_HAS(r.out, typeq(36) + " No more atom types can be entered\n Unit cell contents for phase 1:\n");
  EXPECT_HAS(r.out, kMenu + " No more atom types can be entered\n Unit cell contents for phase 1:\n");
  std::string list;
  for (int g = 0; g < 4; ++g) {
    list += " Select one of the following atom types:\n ";
    for (int j = 0; j < 9; ++j) list += pad("Q" + std::string(1, names[9 * g + j]), 8);
    list += "\n";
  }
  EXPECT_HAS(r.out, typeq(1) + " No more atom types can be used - ERROR\n" + list + " Enter new atom type >" + howmany("QC"));

  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS1   ATYPS"], "   36");
  for (int f = 1; f <= 9; ++f) {
    std::string rec;
    for (int j = 0; j < 4; ++j) {
      char num[16];
      std::snprintf(num, sizeof num, "%8.2f", static_cast<float>(4 * (f - 1) + j + 1));
      rec += pad("Q" + std::string(1, names[4 * (f - 1) + j]), 8) + num;
    }
    EXPECT_EQ(recs["CRS1   FRML" + std::to_string(f)], rec);
  }
  EXPECT_EQ(recs.count("CRS1   FRML0"), 0u);
  EXPECT_EQ(recs[" EXPR  NATYP"], "   36");
  EXPECT_EQ(recs[slot(36)], "  Q9          0");
  EXPECT_EQ(recs["CRS2   ATYPS"], "    1");
  EXPECT_EQ(recs["CRS2   FRML1"], "QC          2.00");
  EXPECT_EQ(recs.count(" AFAC FE    "), 0u);
}

TEST(CompositionEditor, MenuHelpIllegalLettersAndTheFormFactorMenu) {
  ScratchDir dir("comphelp");
  writeexp("TEST.EXP", experiment());
  RunResult r = drive("F\nQ\n?\n\nF\nX\nX\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kMenu + " *** Illegal option - Q - try again ***\n" + kHelp + kMenu);
  EXPECT_EQ(count(r.out, kHelp), 3u);
  // F opens the form-factor menu; its X comes back to a listing and the question.
  EXPECT_HAS(r.out, kMenu + "  Form factor editing options - (<?>,M,N,R,S,X) > Unit cell contents not known\n" + kMenu +
                        kPhasePrompt);
}

// EXPERIMENT filled up with other records to TOTAL records.
Records filled(const Records& experiment, int total) {
  Records more;
  for (int i = 1; i <= total - static_cast<int>(experiment.size()); ++i) {
    const std::string n = std::to_string(i);
    more.push_back({"FILL" + std::string(8 - n.size(), '0') + n, "  filler"});
  }
  return with(experiment, more);
}

// A change that registers new atom types counts the registration's records with the
// composition's: on a file one record short of them the change is refused before anything is
// written (no type registered, the file's bytes as they were, no stop of the store); on a file
// with room for exactly them it is made, and the listing after it then has no room for its
// three records of F(000), density and absorption, which it says; with room for those too, all
// is written and the file is full.
TEST(CompositionEditor, NewTypesOnANearlyFullFile) {
  struct Case {
    const char* name;
    std::string input;
    int added;  // registration, " ATYPS" and " FRML" records
    Records expected;
  };
  const std::string fesize = "  FE          0  1.200 2.500 0.600 0.550 0.700 0.750 0.800 0.850 0.9";
  const std::vector<Case> cases = {
      // Six " AFAC " records of the fixture's FE, its slot and the type count, the composition.
      {"ordinary type by E", "F\nE FE\nY\n4\nX\nX\n", 10,
       {{slot(1), fesize},
        {" AFAC FE    ", "  3.000 30.000  3.000 60.000  3.000 90.000  3.000120.000  1.500"},
        {" EXPR  NATYP", "    1"},
        {"CRS1   FRML1", "FE          4.00"}}},
      // The flat table of three records, slot, type count, composition.
      {"special type by E", "F\nE QA\nY\n2\nX\nX\n", 7,
       {{slot(1), "  QA          0"},
        {" FFX  QA    ", "    2"},
        {" STLX QA   1", "     0.0     2.0"},
        {" EXPR  NATYP", "    1"},
        {"CRS1   FRML1", "QA          2.00"}}},
      // Both at once by C: the type count is one record, written once with its last value.
      {"ordinary and special type by C", "F\nC\nFE\n4\nQB\n2\n\nX\nX\n", 14,
       {{slot(1), fesize},
        {slot(2), "  QB          0"},
        {" FFX  QB   1", "     1.0     1.0"},
        {" EXPR  NATYP", "    2"},
        {"CRS1   ATYPS", "    2"},
        {"CRS1   FRML1", "FE          4.00QB          2.00"}}},
  };
  auto refusal = [](int used, int more, const std::string& what) {
    return " *** ERROR - file TEST.EXP holds " + std::to_string(used) + " of its 30000 records and cannot take " +
           std::to_string(more) + " more - " + what + "\n";
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("compfull");
    const int total = 30000 - c.added + 1;
    writeexp("TEST.EXP", filled(experiment(), total));
    const std::string before = readfile("TEST.EXP");
    RunResult r = drive(c.input);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(count(r.out, refusal(total, c.added, "the composition is left as it was") + " Unit cell contents not known\n"),
              1u)
        << r.out;
    EXPECT_EQ(readfile("TEST.EXP"), before);

    for (int room : {c.added, c.added + 3}) {
      SCOPED_TRACE(room);
      writeexp("TEST.EXP", filled(experiment(), 30000 - room));
      r = drive(c.input);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(r.err, kEnded);
      const std::string sums = refusal(30000, 3, "the F(000), density and absorption records are left as they were");
      EXPECT_EQ(count(r.out, "ERROR"), room == c.added ? 1u : 0u) << r.out;
      if (room == c.added) {
        EXPECT_EQ(count(r.out, sums), 1u) << r.out;
      }
      EXPECT_EQ(readexprecords("TEST.EXP").size(), 30000u);
      auto recs = live("TEST.EXP");
      for (const auto& [key, text] : c.expected) EXPECT_EQ(recs[key], text) << key;
      EXPECT_EQ(recs.count("CRS1  DENSTY"), room == c.added ? 0u : 1u);
    }
  }
}

// A control character typed in an atom type name is refused and the name asked again: no
// record of the file holds it, and the name typed next is the one registered.
TEST(CompositionEditor, ControlCharacterInATypeNameIsNeverStored) {
  using namespace std::string_literals;
  const std::string refusal = " *** The answer holds the control character ^@ (code 0), which no answer may hold - try again\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"E", "F\nE\nQ\0B\nQB\nY\n1\nX\nX\n"s},
      {"C", "F\nC\nQ\0B\nQB\n1\n\nX\nX\n"s},
      {"E's question", "F\nE QB\nY\0\nY\n1\nX\nX\n"s},
  };
  for (const auto& [name, input] : cases) {
    SCOPED_TRACE(name);
    ScratchDir dir("compctl");
    writeexp("TEST.EXP", experiment());
    RunResult r = drive(input);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(count(r.out, refusal), 1u) << r.out;
    const std::string file = readfile("TEST.EXP");
    EXPECT_EQ(file.find('\0'), std::string::npos);
    auto recs = live("TEST.EXP");
    EXPECT_EQ(recs[slot(1)], "  QB          0");
    EXPECT_EQ(recs.count(slot(2)), 0u);
    EXPECT_EQ(recs["CRS1   FRML1"], "QB          1.00");
  }
}

}  // namespace
}  // namespace kvel::test
