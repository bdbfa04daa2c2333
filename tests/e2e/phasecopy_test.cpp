// The phase editor's command R end to end: a phase copied from another experiment file in the
// scratch folder, through the phase driver (and through DIFCON after it has read an
// instrument parameter file). Transcripts, records and the bytes of both files are checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kEnded = "STOP Phase driver ended statement executed\n";
const std::string kPhasePrompt = " Enter phase edit command(<?>,$,D,E,F,M,I,L,R,S,X) >";
const std::string kShortPrompt = " Enter phase edit command(<?>,$,I,R) >";
const std::string kFilePrompt = " Enter experiment file name to copy phase info. (<?>,$,QUIT)\n   >";
const std::string kSelect = " Select phase number to copy (0 to abort) >";
const std::string kNotReadable = " ERROR - Experiment file not found or not readable\n";
const std::string kNoPhase = " No phase selected to copy\n";
const std::string kMacro = " A macromolecular phase can only be phase #1\n";

// The live records whose keys begin with PREFIX.
std::map<std::string, std::string> family(const std::string& file, const std::string& prefix) {
  std::map<std::string, std::string> m;
  for (const auto& [k, t] : live(file))
    if (k.compare(0, prefix.size(), prefix) == 0) m[k] = t;
  return m;
}

std::string blanked(std::string s, int first, int last) {
  s = pad(s, 68);
  for (int c = first; c <= last; ++c) s[c - 1] = ' ';
  return rtrim(s);
}

std::string slot(int n) {
  char k[16];
  std::snprintf(k, sizeof k, " EXPR ATYP%2d", n);
  return k;
}

// 68 characters that show every column.
const std::string kColumns = "  1234567890123456789012345678901234567890123456789012345678901234ZZ";

// The records of phase 2 of the other experiment (without its digit: key columns 5-12).
const Records kPhase2 = {
    {"    PNAM", "  two magnetic"},
    {"   ATYPS", "    3"},
    {"   FRML1", "O           2.00FE          1.00D           1.00"},
    {"   NATOM", "    4"},
    {"  ABC   ", "  5.000000  6.000000  7.000000    Y    3"},
    {"  ABCSIG", "  0.001000  0.002000  0.003000    Y    3"},
    {"  ANGLES", "   90.0000  100.0000   90.0000"},
    {"  AT  1A", "  O         0.10000   0.20000   0.30000   1.00000"},
    {"  AT  1B", kColumns},
    {"  AT  1M", kColumns},
    {"  AT  2A", "  FE        0.50000   0.50000   0.50000   1.00000"},
    {"  AT  2X", kColumns},
    {"  AT  3A", "  D_2       0.00000   0.00000   0.50000   1.00000"},
    {"  AT  4A", "  QABC      0.25000   0.00000   0.50000   1.00000"},
    {"  EXTSN ", kColumns},
    {"  SG SYM", "  P 21/c"},
    {"  SPNFLP", "  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.  1.  1."},
};

// Another experiment: phases 1 (nuclear), 2 (magnetic), 4 (macromolecular) and 5 (a flag but
// no name record); slot 3 is free but holds a stray record; a histogram-phase record of phase 2.
Records other(bool title = true, bool flags = true) {
  Records r = {{"     VERSION", "    6"}};
  if (title) r.push_back({"      DESCR ", "  Source of phases"});
  if (flags) r.push_back({" EXPR NPHAS ", "    1    2    0    4    1    0    0    0    0"});
  r.push_back({"CRS1    PNAM", "  one"});
  r.push_back({"CRS1  ABC   ", "  3.000000  3.000000  3.000000    N    0"});
  for (const auto& [k, t] : kPhase2) r.push_back({"CRS2" + k, t});
  r.push_back({"CRS3  ABC   ", "  9.000000  9.000000  9.000000    N    0"});
  r.push_back({"CRS4    PNAM", "  macro"});
  r.push_back({"CRS4  ABC   ", "  8.000000  8.000000  8.000000    N    0"});
  r.push_back({"CRS5  ABC   ", "  7.000000  7.000000  7.000000    N    0"});
  r.push_back({"HAP2 1PHSFR ", "     1.0000        N    0"});
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  return r;
}

const std::string kPhaseNames =
    " Name of phase no. 1\n" + pad(" one", 67) +
    "\n Name of phase no. 2\n" + pad(" two magnetic", 67) +
    "\n Name of phase no. 4\n" + pad(" macro", 67) +
    "\n Name of phase no. 5\n" + pad("", 67) + "\n";
const std::string kOtherListing = " Input experiment title is:\n" + pad("  Source of phases", 68) + "\n" + kPhaseNames;

void addphase(Records& r, int p, const std::string& name) {
  const std::string crs = "CRS" + std::to_string(p) + "  ";
  r.push_back({crs + "  PNAM", "  " + name});
  r.push_back({crs + " NATOM", "    0"});
  r.push_back({crs + "SG SYM", "  P 1"});
  r.push_back({crs + "ABC   ", "  4.000000  4.000000  4.000000    N    0"});
  r.push_back({crs + "ANGLES", "   90.0000   90.0000   90.0000"});
}

// This experiment: the phases named, three histograms (two single-crystal, the first with a
// phase list, and a powder histogram with its profile), and oxygen registered once.
Records experiment(const std::vector<int>& phases) {
  Records r = {{"     VERSION", "    6"}, {"      DESCR ", "  Phase copy test"}};
  std::string flags;
  for (int p = 1; p <= 9; ++p) {
    bool used = false;
    for (int q : phases) used = used || q == p;
    flags += used ? "    1" : "    0";
  }
  r.push_back({" EXPR NPHAS ", flags});
  for (int p : phases) addphase(r, p, "phase " + std::to_string(p));
  r.push_back({" EXPR  NHST ", "    3"});
  r.push_back({" EXPR  HTYP1", "  SXCI SXCI PXC "});
  r.push_back({"HST  1 NPHAS", flags});
  r.push_back({"HST  3 NPHAS", flags});
  r.push_back({"HST  3BAKGD ", "    2    3    Y    0    Y"});
  r.push_back({"HST  3PRCF1 ", "    1    4   0.01000"});
  r.push_back({"HST  3PRCF11", "   1.00000E+00   2.00000E+00   3.00000E+00   4.00000E+00"});
  r.push_back({" EXPR  NATYP", "    1"});
  r.push_back({" EXPR ATYP 1", "  O           1  0.700 1.400 1.300"});
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  return r;
}

RunResult drive(std::string_view input) {
  return run(program("drv_editors_phase"), {"TEST"}, input, {"kvel=" + sourcedir() + "/tests/fixtures/kvel"});
}

struct CopyCase {
  std::vector<int> phases;  // of this experiment
  int slot;                 // where phase 2 of the other file lands
  std::string flags;        // " EXPR NPHAS " afterwards
};

TEST(PhaseCopy, PhaseTwoLandsInTheLowestFreeSlotWithItsColumnsChanged) {
  for (const CopyCase& c : {CopyCase{{1}, 2, "    1    2    0    0    0    0    0    0    0"},
                            CopyCase{{1, 2}, 3, "    1    1    2    0    0    0    0    0    0"}}) {
    SCOPED_TRACE(c.slot);
    ScratchDir dir("phcopy");
    writeexp("TEST.EXP", experiment(c.phases));
    writeexp("OTHER.EXP", other());
    const std::string otherbytes = readfile("OTHER.EXP");
    RunResult r = drive("R\nOTHER.EXP\n2\nL\nX\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kEnded);

    // The records as copied: key digit of the new slot, the cell's refinement flag and
    // damping, columns 64-66 of the "B" atom record, 32-33 of the "M" one and 8-10 of the
    // extinction record blanked. The atom records keep their types (D_2, QABC); only the
    // type table holds the names they are registered under (D, QA).
    const std::string to = "CRS" + std::to_string(c.slot);
    std::map<std::string, std::string> want;
    for (const auto& [k, t] : kPhase2) want[to + k] = rtrim(t);
    want[to + "  ABC   "] = "  5.000000  6.000000  7.000000";
    want[to + "  AT  1B"] = blanked(kColumns, 64, 66);
    want[to + "  AT  1M"] = blanked(kColumns, 32, 33);
    want[to + "  EXTSN "] = blanked(kColumns, 8, 10);
    EXPECT_EQ(family("TEST.EXP", to), want);

    std::string copied = kPhasePrompt + kFilePrompt + kOtherListing + kSelect +
                         " Phase name of copied phase:\n" + pad("   two magnetic", 69) + "\n Copied records:\n";
    for (const auto& [k, t] : want) copied += k + pad(t, 68) + "\n";
    EXPECT_HAS(r.out, copied + kPhasePrompt);
    EXPECT_HAS(r.out, " Name of phase no. " + std::to_string(c.slot) + "\n" + pad(" two magnetic", 67) +
                          "\n The phase is magnetic. \n");

    auto recs = live("TEST.EXP");
    EXPECT_EQ(recs[" EXPR NPHAS "], c.flags);
    // Entry of the new slot set to 1 where a phase list exists; histogram 2 has none.
    std::string hphas = c.flags;
    hphas[5 * c.slot - 1] = '1';
    EXPECT_EQ(recs["HST  1 NPHAS"], hphas);
    EXPECT_EQ(recs["HST  3 NPHAS"], hphas);
    EXPECT_EQ(recs.count("HST  2 NPHAS"), 0u);
    // The powder defaults now include the new phase.
    EXPECT_EQ(recs.count("HAP" + std::to_string(c.slot) + " 3PRCF  "), 1u);
    EXPECT_EQ(recs.count("HAP2 1PHSFR "), 0u);
    // Each atom record raised its type's count by one; new types were added to the table.
    EXPECT_EQ(recs[" EXPR  NATYP"], "    4");
    EXPECT_EQ(recs[slot(1)], "  O           2  0.700 1.400 1.300");
    EXPECT_EQ(recs[slot(2)].substr(0, 15), "  FE          1");
    EXPECT_EQ(recs[slot(3)].substr(0, 15), "  D           1");
    EXPECT_EQ(recs[slot(4)], "  QA          1");
    EXPECT_EQ(recs[" FFX  QA    "], "    2");
    // Nothing of the free slot's stray record or of other phases.
    EXPECT_EQ(family("TEST.EXP", "CRS" + std::to_string(c.slot + 1)).size(), 0u);
    EXPECT_EQ(readfile("OTHER.EXP"), otherbytes);
  }
}

TEST(PhaseCopy, RefusedChoicesCopyNothingAndReleaseTheFileEachTime) {
  ScratchDir dir("phrefuse");
  writeexp("TEST.EXP", experiment({1}));
  writeexp("OTHER.EXP", other());
  const std::string before = readfile("TEST.EXP");
  // 0, 12, a free slot, a phase without its name record, the macromolecular phase while phase
  // 1 is in use, and "," taking the choice of the last command as the default (4 again).
  RunResult r = drive("R\nOTHER.EXP\n0\nR\nOTHER.EXP\n12\nR\nOTHER.EXP\n3\nR\nOTHER.EXP\n5\n"
                      "R\nOTHER.EXP\n4\nR\nOTHER.EXP\n,\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string listed = kFilePrompt + kOtherListing + kSelect;
  std::string want;
  for (const std::string& m : {kNoPhase, kNoPhase, kNoPhase, kNoPhase, kMacro, kMacro}) want += listed + m + kPhasePrompt;
  EXPECT_HAS(r.out, want);
  EXPECT_EQ(readfile("TEST.EXP"), before);
}

TEST(PhaseCopy, MacromolecularPhaseBecomesPhaseOneOfAnExperimentWithoutPhases) {
  ScratchDir dir("phmacro");
  writeexp("TEST.EXP", {{"     VERSION", "    6"}, {"      DESCR ", "  Empty"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  writeexp("OTHER.EXP", other());
  RunResult r = drive("R\nOTHER.EXP\n4\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kShortPrompt + kFilePrompt);
  EXPECT_HAS(r.out, " Copied records:\nCRS1    PNAM" + pad("  macro", 68) + "\nCRS1  ABC   " +
                        pad("  8.000000  8.000000  8.000000", 68) + "\n" + kPhasePrompt);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    4    0    0    0    0    0    0    0    0");
  EXPECT_EQ(recs["CRS1    PNAM"], "  macro");
}

TEST(PhaseCopy, FileQuestionHelpQuitAndUnreadableFiles) {
  ScratchDir dir("phfile");
  writeexp("TEST.EXP", experiment({1}));
  writeexp("NOTITLE.EXP", other(false));
  writeexp("NOFLAGS.EXP", other(true, false));
  writeexp("OTHER.EXP", other());
  const std::string help =
      " This file must be a standard KVEL experiment file\n"
      "  $    - to run system command\n"
      "  QUIT - to abort this input\n";
  // Help for "?" and a blank line; QUIT returns at once; "quit" is a file name; a file without
  // its title or its phase flags is refused after what it holds is listed (the phases of the
  // one without a title); then a good file copies in the same run.
  RunResult r = drive("R\n?\n\nQUIT\nR\nquit\nR\nNOTITLE.EXP\nR\nNOFLAGS.EXP\nR\nOTHER.EXP\n1\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kPhasePrompt + kFilePrompt + help + kFilePrompt + help + kFilePrompt + kPhasePrompt + kFilePrompt +
                        kNotReadable + kPhasePrompt + kFilePrompt + kPhaseNames + kNotReadable + kPhasePrompt + kFilePrompt +
                        " Input experiment title is:\n" + pad("  Source of phases", 68) + "\n" + kNotReadable +
                        kPhasePrompt + kFilePrompt + kOtherListing + kSelect);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS2    PNAM"], "  one");
  EXPECT_EQ(recs["CRS2  ABC   "], "  3.000000  3.000000  3.000000");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    1    0    0    0    0    0    0    0");
}

// An atom type without atomic data: the registration asks for another, and the copied atom
// record takes the type typed, so that it names a registered type.
TEST(PhaseCopy, AnAtomTypeReplacedAtRegistrationIsTheCopiedAtomsType) {
  ScratchDir dir("phreplace");
  writeexp("TEST.EXP", experiment({1}));
  Records r = other();
  r.insert(r.begin() + 4, {"CRS1  AT  1A", "  XQ        0.10000   0.20000   0.30000   1.00000"});
  writeexp("OTHER.EXP", r);
  RunResult res = drive("R\nOTHER.EXP\n1\nFE\nX\n");
  EXPECT_EQ(res.err, kEnded);
  EXPECT_HAS(res.out, " Atom type not in scattering factor file - ERROR\n");
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["CRS2  AT  1A"], "  FE        0.10000   0.20000   0.30000   1.00000");
  EXPECT_EQ(recs[slot(2)].substr(0, 15), "  FE          1");
}

TEST(PhaseCopy, OlderOtherFileIsReadWithoutConversion) {
  ScratchDir dir("phold");
  writeexp("TEST.EXP", experiment({1}));
  Records old = other();
  old[0].second = "    5";
  writeexp("OTHER.EXP", old);
  const std::string otherbytes = readfile("OTHER.EXP");
  RunResult r = drive("R\nOTHER.EXP\n1\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kFilePrompt + " **** WARNING *****   This is an old EXP file\n");
  EXPECT_EQ(live("TEST.EXP")["CRS2    PNAM"], "  one");
  EXPECT_EQ(readfile("OTHER.EXP"), otherbytes);
}

TEST(PhaseCopy, NinePhasesLeaveNoRoom) {
  ScratchDir dir("phnine");
  writeexp("TEST.EXP", experiment({1, 2, 3, 4, 5, 6, 7, 8, 9}));
  const std::string before = readfile("TEST.EXP");
  RunResult r = drive("R\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, kPhasePrompt + " *** No more phases can be inserted ***\n" + kPhasePrompt);
  EXPECT_EQ(readfile("TEST.EXP"), before);
}

// RECORDS filled up with other records to TOTAL records, before the last one.
Records filled(Records records, int total) {
  Records more;
  for (int i = static_cast<int>(records.size()) + 1; i <= total; ++i) {
    const std::string n = std::to_string(i);
    more.push_back({"FILL" + std::string(8 - n.size(), '0') + n, "  filler"});
  }
  records.insert(records.end() - 1, more.begin(), more.end());
  return records;
}

// The copy is counted whole before anything is written: the phase's records, the new atom
// types' registration and the default profile records of the new phase. One record short of
// them the copy is listed as before, then refused in one line, with no type registered, no
// phase flag set and the file's bytes as they were; with exact room it is made and the file
// is full.
TEST(PhaseCopy, CopyOnANearlyFullFile) {
  ScratchDir dir("phfull");
  writeexp("OTHER.EXP", other());
  // The seventeen records of phase 2; FE and D registered (a slot and six " AFAC " records
  // each) and QA (a slot and its flat three-record table); the new pairs of phases 1 and 2
  // with the powder histogram (eight records each) and its angle and ICONR records (five).
  writeexp("TEST.EXP", experiment({1}));
  const std::size_t start = readexprecords("TEST.EXP").size();
  ASSERT_EQ(drive("R\nOTHER.EXP\n2\nX\n").err, kEnded);
  const int added = static_cast<int>(readexprecords("TEST.EXP").size() - start);
  EXPECT_EQ(added, 17 + 7 + 7 + 4 + 16 + 5);

  const int total = 30000 - added + 1;
  writeexp("TEST.EXP", filled(experiment({1}), total));
  const std::string before = readfile("TEST.EXP");
  RunResult r = drive("R\nOTHER.EXP\n2\nL\nX\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, "\n *** ERROR - file TEST.EXP holds " + std::to_string(total) + " of its 30000 records " +
                        "and cannot take " + std::to_string(added) + " more - the phases are left as they were\n" +
                        kPhasePrompt);
  EXPECT_EQ(count(r.out, "Copied records"), 1u);
  EXPECT_LT(r.out.find(" Copied records:\nCRS2    PNAM"), r.out.find(" *** ERROR - file TEST.EXP"));
  EXPECT_EQ(count(r.out, " Name of phase no. 2"), 1u);  // the other file's listing only
  EXPECT_EQ(readfile("TEST.EXP"), before);

  writeexp("TEST.EXP", filled(experiment({1}), 30000 - added));
  r = drive("R\nOTHER.EXP\n2\nX\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, "ERROR"), 0u) << r.out;
  EXPECT_HAS(r.out, " Copied records:\nCRS2    PNAM");
  EXPECT_EQ(readexprecords("TEST.EXP").size(), 30000u);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs[" EXPR NPHAS "], "    1    2    0    0    0    0    0    0    0");
  EXPECT_EQ(recs[slot(4)], "  QA          1");
  EXPECT_EQ(recs.count("HAP2 3 ZONE "), 1u);
}

// DIFCON has read an instrument parameter file for the new experiment (and so does it for a
// new set chosen with "N 2" in an existing one) before the phase editor runs: R still loads
// the other file, copies the phase as in the phase editor alone, and the run goes on to its
// end with the copied phase in the experiment.
TEST(PhaseCopy, DifconCopiesAPhaseAfterReadingAnInstrumentFile) {
  struct Case {
    const char* name;
    Records exp;        // the experiment before the run (none: a new one)
    std::string start;  // the answers up to the CAD-4 file
    std::string set;    // the instrument set the run copies
    std::string file;   // from this file
  };
  const Records oneset = {{"     VERSION", "    6"},
                          {"      DESCR ", "  Copy test"},
                          {"INST  NINSTS", "    1"},
                          {"INST 1  IFIL", "  inst82.prm"},
                          {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  const std::vector<Case> cases = {
      {"a new experiment", {}, "y\nCopy test\ninst82.prm\n", "INST 1", "inst82.prm"},
      {"N 2: a new set from a file of 80-byte records (a scratch copy)", oneset, "N 2\ninst80.prm\n", "INST 2",
       "inst80.prm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir("phinst");
    for (const char* f : {"inst82.prm", "inst80.prm"}) writefile(f, readfile(sourcedir() + "/tests/fixtures/inst/" + f));
    if (!c.exp.empty()) writeexp("TEST.EXP", c.exp);
    writeexp("OTHER.EXP", other());
    const std::string otherbytes = readfile("OTHER.EXP");
    Cad4Options opt;
    opt.ndata = 20;
    writecad4("DATA.DAT", cad4gen(opt));
    const std::vector<std::string> env = {"kvel=" + sourcedir() + "/tests/fixtures/kvel", "TMPDIR=" + dir.path()};
    // The instrument file, the CAD-4 file, then the phase editor: a first phase inserted, and
    // phase 2 of the other file copied; then the data with the default answers (no standards
    // plot, all standards, the polynomial correction).
    const std::string tail = "/\n\n/\n\n\n\n\nN\n\n\n";
    RunResult r = run(program("DIFCON"), {"TEST"},
                      c.start + "DATA.DAT\nY\nI\nfirst\nP 1\n5 6 7 90 90 90\nR\nOTHER.EXP\n2\nX\n" + tail, env);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "STOP DIFCON run ended successfully statement executed\n") << r.out;
    EXPECT_HASNOT(r.out, "No more ISAM style files");
    EXPECT_HAS(r.out, kPhasePrompt + kFilePrompt + kOtherListing + kSelect + " Phase name of copied phase:\n" +
                          pad("   two magnetic", 69) + "\n Copied records:\nCRS2    PNAM");
    auto recs = live("TEST.EXP");
    EXPECT_EQ(recs[c.set + "  IFIL"], "  " + c.file);
    EXPECT_EQ(recs[c.set + "ATTN  "], "   12.50000   12.50000");
    EXPECT_EQ(recs["HST  1  INST"], "    " + c.set.substr(5));
    EXPECT_EQ(recs[" EXPR NPHAS "], "    1    2    0    0    0    0    0    0    0");
    EXPECT_EQ(recs["CRS1    PNAM"], "  first");
    EXPECT_EQ(recs["CRS2    PNAM"], "  two magnetic");
    EXPECT_EQ(recs["CRS2  ABC   "], "  5.000000  6.000000  7.000000");
    EXPECT_EQ(recs["CRS2  AT  2A"], "  FE        0.50000   0.50000   0.50000   1.00000");
    EXPECT_EQ(recs["HST  1 NREF "], "   20");
    EXPECT_EQ(readfile("OTHER.EXP"), otherbytes);
  }
}

}  // namespace
}  // namespace kvel::test
