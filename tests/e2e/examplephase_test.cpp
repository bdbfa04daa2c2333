// The shipped example experiment HKLDEMO as a phase source and as an experiment of its own:
// its phase copied by DIFCON's phase editor into the example's DIFCON run and deleted again,
// the same copy and delete on HKLDEMO itself (its powder histogram gets and loses the new
// phase's records), HKLPACK packing it afterwards, and the deletion of a phase that has no
// atom-count record.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kPhaseEnded = "STOP Phase driver ended statement executed\n";
const std::string kFullPrompt = " Enter phase edit command(<?>,$,D,E,F,M,I,L,R,S,X) >";

// The live records of FILE whose keys begin with PREFIX.
std::map<std::string, std::string> family(const std::string& file, const std::string& prefix) {
  std::map<std::string, std::string> m;
  for (const auto& [k, t] : live(file))
    if (k.compare(0, prefix.size(), prefix) == 0) m[k] = t;
  return m;
}

// The records of the example's phase 1 under phase digit P, as the copy writes them: the
// cell's refinement flag and damping blanked.
std::map<std::string, std::string> copiedphase(int p) {
  const std::string crs = "CRS" + std::to_string(p);
  return {{crs + "    PNAM", "  Example phase"},
          {crs + "   NATOM", "    0"},
          {crs + "  ABC   ", "  8.500000 10.250000 12.750000"},
          {crs + "  ANGLES", "   90.0000  104.5000   90.0000"},
          {crs + "  CELVOL", "       1075.461"},
          {crs + "  SG SYM", "  P 21/c"},
          {crs + "  SPAXIS", "    0    0    1"}};
}

// The copy's listing of the records it wrote, as 80-column lines.
std::string copiedlines(int p) {
  std::string s;
  for (const auto& [k, t] : copiedphase(p))
    if (k.substr(4) != "    PNAM") s += pad(k + t, 80) + "\n";
  return pad("CRS" + std::to_string(p) + "    PNAM  Example phase", 80) + "\n" + s;
}

const std::string kDeleted = " Phase name:\n " + pad("Example phase", 66) + "\n deleted\n";

// The example's DIFCON run with the phase of HKLDEMO.EXP copied in after phase 1 is inserted
// and deleted again before the editor is left: the run ends as the example does, with no
// trace of phase 2.
TEST(ExamplePhase, DifconCopiesTheHkldemoPhaseAndDeletesIt) {
  ScratchDir dir("exphase");
  copyexamples();
  const std::string hkldemo = readfile("HKLDEMO.EXP");
  std::string answers;
  bool edited = false;
  for (const std::string& line : splitlines(readfile("CAD4DEMO.ANS"))) {
    if (!edited && line.compare(0, 2, "X ") == 0) {
      answers += "R\nHKLDEMO.EXP\n1\nL\nD 2\n";
      edited = true;
    }
    answers += line + "\n";
  }
  ASSERT_TRUE(edited);
  RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, answers, {"kvel=" + sourcedir(), "TMPDIR=" + dir.path()});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, DIFCONOK);
  EXPECT_HAS(r.out, " Input experiment title is:\n" +
                        pad("  Example: three single-crystal histograms and one powder histogram", 68) +
                        "\n Name of phase no. 1\n " + pad("Example phase", 66) + "\n");
  EXPECT_HAS(r.out, " Copied records:\n" + copiedlines(2) + kFullPrompt);
  EXPECT_HAS(r.out, " Name of phase no. 2\n " + pad("Example phase", 66) + "\n The phase is non-magnetic\n");
  EXPECT_HAS(r.out, kFullPrompt + kDeleted + kFullPrompt);
  EXPECT_HASNOT(r.out, "has problems");
  auto recs = live("CAD4DEMO.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
  EXPECT_TRUE(family("CAD4DEMO.EXP", "CRS2").empty());
  EXPECT_TRUE(family("CAD4DEMO.EXP", "HAP2").empty());
  EXPECT_EQ(recs["HST  1 NREF "], "  120");
  EXPECT_EQ(readfile("HKLDEMO.EXP"), hkldemo);
}

// HKLDEMO as the experiment edited (through the phase editor and the powder defaults, as
// DIFCON runs them): the copied phase 2 gets the powder histogram's records of a new pair and
// its place in the histogram's phase list; deleting it takes both away again, and HKLPACK then
// packs the example's list as it packs the shipped file.
TEST(ExamplePhase, HkldemoTakesACopiedPhaseIntoItsPowderHistogramAndGivesItBack) {
  ScratchDir dir("exhkl");
  copyexamples();
  const std::vector<std::string> env = {"kvel=" + sourcedir()};
  writefile("SHIPPED.EXP", readfile("HKLDEMO.EXP"));
  const auto shipped = live("SHIPPED.EXP");
  RunResult r = run(program("drv_editors_phase"), {"HKLDEMO", "both"}, "R\nHKLDEMO.EXP\n1\nX\n", env);
  EXPECT_EQ(r.err, kPhaseEnded) << r.out;
  EXPECT_HAS(r.out, " Copied records:\n" + copiedlines(2));
  EXPECT_EQ(family("HKLDEMO.EXP", "CRS2"), copiedphase(2));
  auto recs = live("HKLDEMO.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    1    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  2 NPHAS"], "    1    1    0    0    0    0    0    0    0");
  // The new pair of phase 2 and powder histogram 2, from the histogram's profile records.
  const std::map<std::string, std::string> pair = {
      {"HAP2 2 ZONE ", "    0    0    0    0"},
      {"HAP2 2EXTPOW", "    0.00000E+00    N    0"},
      {"HAP2 2NAXIS ", "    1"},
      {"HAP2 2PHSFR ", "     1.0000        N    0"},
      {"HAP2 2PRCF  ", "    2    6   0.01000"},
      {"HAP2 2PRCF 1", recs["HST  2PRCF11"]},
      {"HAP2 2PRCF 2", recs["HST  2PRCF12"]},
      {"HAP2 2PREFO1", "   1.00000   1.00000   0.00000   0.00000   1.00000   NN    0"},
      {"HAP2 2RADDAM", "    0.00000E+00    N    0      0.00"}};
  EXPECT_EQ(family("HKLDEMO.EXP", "HAP2"), pair);
  // The single-crystal histograms have no phase list; nothing of theirs changed.
  for (const char* h : {"HST  1", "HST  3", "HST  4"}) EXPECT_EQ(family("HKLDEMO.EXP", h), family("SHIPPED.EXP", h)) << h;

  r = run(program("drv_editors_phase"), {"HKLDEMO"}, "D 2\nX\n", env);
  EXPECT_EQ(r.err, kPhaseEnded) << r.out;
  EXPECT_HAS(r.out, kFullPrompt + kDeleted + kFullPrompt);
  recs = live("HKLDEMO.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["HST  2 NPHAS"], "    1    0    0    0    0    0    0    0    0");
  EXPECT_TRUE(family("HKLDEMO.EXP", "CRS2").empty());
  EXPECT_TRUE(family("HKLDEMO.EXP", "HAP2").empty());
  // The experiment holds what it held before.
  EXPECT_EQ(recs, shipped);

  r = run(program("HKLPACK"), {"HKLDEMO"}, "");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(readfile("HKLDEMO.S01").size(), 4u * 144u);
  EXPECT_EQ(readfile("HKLDEMO.S03").size(), 3u * 144u);
  EXPECT_EQ(readfile("HKLDEMO.M04").size(), 2u * 88u);
}

// A phase without its atom-count record (a name and a space group only, as experiments made
// by hand or by older files hold) is deleted as a phase of no atoms: its records, its
// histogram-phase records and its entry in the phase lists go; one whose count cannot be read
// still stops the run naming the record.
TEST(ExamplePhase, PhaseWithoutAtomCountIsDeletedAsOneWithoutAtoms) {
  ScratchDir dir("exnatom");
  const Records recs = {{"     VERSION", "    6"},
                        {"      DESCR ", "  Deletion test"},
                        {" EXPR NPHAS ", "    1    1    0    0    0    0    0    0    0"},
                        {" EXPR  NHST ", "    1"},
                        {" EXPR  HTYP1", "  PXC "},
                        {"HST  1 NPHAS", "    1    1    0    0    0    0    0    0    0"},
                        {"CRS1    PNAM", "  one"},
                        {"CRS1   NATOM", "    0"},
                        {"CRS1  SG SYM", "  P 1"},
                        {"CRS2    PNAM", "  bare"},
                        {"CRS2  SG SYM", "  P 21/c"},
                        {"HAP2 1PHSFR ", "     1.0000        N    0"},
                        {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  writeexp("TEST.EXP", recs);
  RunResult r = run(program("drv_editors_phase"), {"TEST"}, "D 2\nX\n");
  EXPECT_EQ(r.err, kPhaseEnded) << r.out;
  EXPECT_HAS(r.out, kFullPrompt + " Phase name:\n " + pad("bare", 66) + "\n deleted\n" + kFullPrompt);
  auto after = live("TEST.EXP");
  EXPECT_EQ(after[" EXPR NPHAS "], "    1    0    0    0    0    0    0    0    0");
  EXPECT_EQ(after["HST  1 NPHAS"], "    1    0    0    0    0    0    0    0    0");
  EXPECT_TRUE(family("TEST.EXP", "CRS2").empty());
  EXPECT_TRUE(family("TEST.EXP", "HAP2").empty());
  EXPECT_EQ(after["CRS1    PNAM"], "  one");

  ScratchDir bad("exnatombad");
  Records unreadable = recs;
  unreadable.insert(unreadable.begin() + 10, {"CRS2   NATOM", "  two"});
  writeexp("TEST.EXP", unreadable);
  const std::string bytes = readfile("TEST.EXP");
  r = run(program("drv_editors_phase"), {"TEST"}, "D 2\nX\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_HAS(r.out, " *** ERROR - The experiment file record \"CRS2   NATOM\" cannot be read");
  EXPECT_EQ(readfile("TEST.EXP"), bytes);
}

}  // namespace
}  // namespace kvel::test
