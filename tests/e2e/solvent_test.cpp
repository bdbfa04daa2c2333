// The solvent scattering editor end to end: the test driver runs it on an experiment in a
// scratch folder with the answers on standard input; the transcript and the experiment
// file's records are checked afterwards.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kEnded = "STOP Solvent driver ended statement executed\n";
const std::string kMenu = "  Solvent scattering correction editing options - (<?>,C,D,H,K,L,N,V,X) >";
const std::string kHeads = "   Asolv     Usolv    ref.flag damp\n";
const std::string kWrap = " **** No more histograms available ****\n";
const std::string kUsed = " **** Histogram will be used in least-squares\n";
const std::string kBox = " Histogram intensity data has been generated with BOXSUMMER\n";

// An experiment with histograms of the given type codes (4 characters each) and more records.
void makeexp(const std::vector<std::string>& types, const Records& extra = {}) {
  Records r = {{"     VERSION", "    6"}, {"      DESCR ", "  Solvent editor test"}};
  if (!types.empty()) {
    std::string codes = "  ";
    for (const auto& t : types) codes += t + " ";
    const std::string n = std::to_string(types.size());
    r.push_back({" EXPR  NHST ", std::string(5 - n.size(), ' ') + n});
    r.push_back({" EXPR  HTYP1", codes});
  }
  r.insert(r.end(), extra.begin(), extra.end());
  r.push_back({"ZZZZZZZZZZZZ", "  Last EXP file record"});
  writeexp("TEST.EXP", r);
}

RunResult edit(std::string_view input, const std::string& mode = "edtsolv") {
  return run(program("drv_editors_solvent"), {"TEST", mode}, input);
}

std::string title(const std::string& t) { return " Title: " + t + std::string(60 - t.size(), ' ') + "\n"; }
std::string single(int h, const std::string& t) {
  return " Histogram no. " + std::string(h < 10 ? "  " : " ") + std::to_string(h) + "\n" + title(t);
}
std::string values(const std::string& line) { return kHeads + line + "\n"; }

TEST(SolventEditor, ChangeDampingAndFlagsWriteTheRecord) {
  ScratchDir dir("solv");
  makeexp({"SXCI"}, {{"HST  1  HNAM", "  Crystal one"}});
  const std::string head = single(1, "Crystal one") + kBox;
  RunResult r = edit("C\n0.5 2.0\nD 12\n5\nL\nV Y N\nL\nV /\nL\nV\nn\n\nL\nX\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  const std::string damp = " Enter new Fsolv damping factor (0 to 9) >";
  EXPECT_EQ(r.out, " Editing solvent scattering factors\n" + head + values("      0.000     0.000       NN    0") + kMenu +
                       " Enter Asolv & Usolv >" + head + values("      0.500     2.000       NN    0") + kMenu +
                       damp + kMenu + head + values("      0.500     2.000       NN    5") + kMenu + kMenu +
                       head + values("      0.500     2.000       YN    5") + kMenu + kMenu + head +
                       values("      0.500     2.000       YN    5") + kMenu +
                       " Enter refinement flag for Asolv and Usolv (Y/<N>) >" +
                       " Enter refinement flag for Usolv (Y/<N>) >" + kMenu + head +
                       values("      0.500     2.000       N     5") + kMenu);
  EXPECT_EQ(live("TEST.EXP")["HST  1FSOLV "], "     0.500     2.000   N     5");
}

TEST(SolventEditor, RecordsAreWrittenAtOnceAndReadBack) {
  ScratchDir dir("solvrd");
  makeexp({"PXC ", "SXCI"}, {{"HST  2FSOLV ", "     1.250     0.300         4"}});
  // C writes the record; end of input then stops the run, and the record stays.
  RunResult r = edit("C\n-1.5 3\n");
  EXPECT_EQ(r.err.find("Solvent driver ended"), std::string::npos);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["HST  1FSOLV "], "    -1.500     3.000   NN    0");
  // A stored record with blank flags reads as NN.
  r = edit("H 2\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " New histogram selected\n" + single(2, "") + kBox + values("      1.250     0.300       NN    4"));
  EXPECT_EQ(live("TEST.EXP"), recs);
}

TEST(SolventEditor, ValueTooWideIsWrittenWithFewerDecimalsOrAskedAgain) {
  ScratchDir dir("solvbig");
  makeexp({"SXCI"});
  // 1E9 and 2E9 fit F10 in no form: each is asked again on a new line, and the rest of its
  // line is dropped. 1234567.5 and -1E6 keep two and one decimals.
  RunResult r = edit("C\n1E9 2\n1234567.5 2E9 7\n-1E6\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string nofit = " does not fit its record in the experiment file - try again\n";
  EXPECT_HAS(r.out, " Enter Asolv & Usolv > *** Asolv" + nofit + " Enter Asolv & Usolv > *** Usolv" + nofit +
                        " Enter Usolv >");
  EXPECT_EQ(live("TEST.EXP")["HST  1FSOLV "], "1234567.50-1000000.0   NN    0");
  // The next run reads the record back and writes the same values with the new damping.
  r = edit("D 3\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(live("TEST.EXP")["HST  1FSOLV "], "1234567.50-1000000.0   NN    3");
}

// H and C go on with L, and N with H (and so L), without a question: the answer "," at the
// next menu keeps L and lists again, instead of repeating the command.
TEST(SolventEditor, CommaAfterHCOrNListsAgain) {
  ScratchDir dir("solvcomma");
  makeexp({"PXC ", "SXCI"});
  RunResult r = edit("C\n0.5 2\n,\nH 2\n,\nN\n,\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string h1 = " Histogram no.   1 Bank no.  0 Lambda1,lambda2 =  0.00000 0.00000\n" + title("") + kUsed;
  const std::string h2 = single(2, "") + kBox;
  const std::string zero = values("      0.000     0.000       NN    0");
  const std::string half = values("      0.500     2.000       NN    0");
  EXPECT_EQ(r.out, " Editing solvent scattering factors\n" + h1 + zero + kMenu +      // entry
                       " Enter Asolv & Usolv >" + h1 + half + kMenu +                  // C
                       h1 + half + kMenu +                                              // ,
                       " New histogram selected\n" + h2 + zero + kMenu +              // H 2
                       h2 + zero + kMenu +                                              // ,
                       kWrap + h1 + half + kMenu +                                      // N
                       h1 + half + kMenu);                                              // ,
  EXPECT_EQ(live("TEST.EXP")["HST  1FSOLV "], "     0.500     2.000   NN    0");
  EXPECT_EQ(live("TEST.EXP").count("HST  2FSOLV "), 0u);
}

TEST(SolventEditor, HistogramSelectionByNumberAndNextWithWrapAround) {
  ScratchDir dir("solvsel");
  makeexp({"PXC ", "PNC*", "SXCI", "PXCR"},
          {{"HST  1  HNAM", "  Powder X"}, {"HST  1 BANK ", "    1"}, {"HST  1 ICONS", "   1.54050   1.54430"},
           {"HST  2  HNAM", "  Powder N"}, {"HST  2 BANK ", "    1"}, {"HST  2 ICONS", "   1.90000"},
           {"HST  3  HNAM", "  Crystal"}});
  const std::string h1 = " Histogram no.   1 Bank no.  1 Lambda1,lambda2 =  1.54050 1.54430\n" + title("Powder X") + kUsed;
  const std::string h2 = " Histogram no.   2 Bank no.  1 Lambda =  1.90000\n" + title("Powder N") +
                         " **** Histogram will not be used in least-squares\n";
  const std::string h3 = single(3, "Crystal") + kBox;
  const std::string h4 = " Histogram no.   4 Bank no.  0 Lambda1,lambda2 =  0.00000 0.00000\n" + title("") +
                         " Histogram is not ready to be used in least-squares\n"
                         " Histogram needs to be processed by GRIDSET\n";
  const std::string zero = values("      0.000     0.000       NN    0");
  const std::string ask = "  Enter histogram number >";
  const std::string sel = " New histogram selected\n";
  // H 9 is out of range and asked again on a new line; a starred histogram can be chosen by
  // number; N steps over histogram 3 (single crystal) to 4, and from 4 wraps to 1, passing
  // the starred 2.
  RunResult r = edit("H 9\n2\nN\nN\nH\n3\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(r.out, " Editing solvent scattering factors\n" + h1 + zero + kMenu + " Histogram number out of range\n" +
                       ask + sel + h2 + zero + kMenu + h4 + zero + kMenu + kWrap + h1 + zero + kMenu + ask + sel + h3 +
                       zero + kMenu);
}

TEST(SolventEditor, StatusLinesOfEveryProcessingState) {
  ScratchDir dir("solvstat");
  const std::vector<std::pair<std::string, std::string>> states = {
      {"PXC ", " **** Histogram will be used in least-squares\n"},
      {"PXC*", " **** Histogram will not be used in least-squares\n"},
      {"PXCR", " Histogram is not ready to be used in least-squares\n Histogram needs to be processed by GRIDSET\n"},
      {"PNTE", " Histogram is not ready to be used in least-squares\n"
               " Minimum d-spacing must be set before processing by GRIDSET\n"},
      {"PXEX", " Histogram is not ready to be used in least-squares\n Histogram is the VICTIM of an aborted GRIDSET run\n"},
      {"SXCR", " Histogram needs to be processed by ATTNU\n"},
      {"SNTF", " Histogram peak positions have been determined by SPOTTR\n"},
      {"SNTG", " Histogram peak positions determined by SPOTTR, but will NOT be used\n"},
      {"SXCI", kBox},
      {"SNTN", " New SCD histogram which has not been processed with either SPOTTR or BOXSUMMER\n"},
      {"SXCX", " Histogram is the VICTIM of an aborted ATTNU run\n"},
      {"SXC*", " **** Histogram will not be used in least-squares\n"}};
  std::vector<std::string> types;
  std::string input;
  for (std::size_t h = 1; h <= states.size(); ++h) {
    types.push_back(states[h - 1].first);
    if (h > 1) input += "H " + std::to_string(h) + "\n";
  }
  makeexp(types);
  RunResult r = edit(input + "X\n");
  EXPECT_EQ(r.err, kEnded);
  for (std::size_t h = 1; h <= states.size(); ++h) {
    const std::string id = " Histogram no. " + std::string(h < 10 ? "  " : " ") + std::to_string(h);
    const auto at = r.out.find(id);
    ASSERT_NE(at, std::string::npos) << id;
    const auto from = r.out.find('\n', r.out.find(" Title: ", at)) + 1;
    EXPECT_EQ(r.out.substr(from, r.out.find(kHeads, from) - from), states[h - 1].second) << states[h - 1].first;
  }
}

TEST(SolventEditor, NextWithoutAnotherUsableHistogramWrapsAndStays) {
  ScratchDir dir("solvnext");
  makeexp({"SXCI"});
  RunResult r = edit("N\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string h1 = single(1, "") + kBox + values("      0.000     0.000       NN    0");
  EXPECT_EQ(r.out, " Editing solvent scattering factors\n" + h1 + kMenu + kWrap + h1 + kMenu);

  makeexp({"PXC ", "PNC*"});
  r = edit("N\nX\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " Histogram no.   1 "), 2u);
  EXPECT_EQ(count(r.out, " Histogram no.   2 "), 0u);
  EXPECT_HAS(r.out, kMenu + kWrap + " Histogram no.   1 ");

  // Every histogram starred: the editor starts on the one it reached after NHST steps.
  makeexp({"PXC*", "SXC*"});
  r = edit("X\n");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_HAS(r.out, " Editing solvent scattering factors\n" + single(2, "") +
                        " **** Histogram will not be used in least-squares\n");
}

TEST(SolventEditor, ExperimentWithoutHistogramsIsRefused) {
  ScratchDir dir("solvnone");
  makeexp({});
  const std::string before = readfile("TEST.EXP");
  RunResult r = edit("");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(r.out,
            " Editing solvent scattering factors\n"
            " *** There are no histograms in this experiment - no solvent scattering to edit\n");
  EXPECT_EQ(readfile("TEST.EXP"), before);
}

TEST(SolventEditor, ConstraintsOnBothParametersAndTypeAheadIntoTheConstraintEditor) {
  ScratchDir dir("solvk");
  makeexp({"PXC ", "PXC "});
  const std::string amenu = " Enter Asolv constraint option desired (<?>,D,H,I,L,X) >";
  const std::string umenu = " Enter Usolv constraint option desired (<?>,D,H,I,L,X) >";
  // First use in the run: the Asolv editor's first prompt reads a new line. Later the typed
  // items of the menu line answer the constraint editors' prompts.
  RunResult r = edit("K\nI ALL 1.0\nX\nI 1 1.0 2 -1.0\n\nX\nK X X\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string afterk = r.out.substr(r.out.find(kMenu) + kMenu.size());
  EXPECT_EQ(afterk,
            " There are no constraints for Asolv coefficients\n" + amenu + amenu +
                " There are no constraints for Usolv coefficients\n" + umenu +
                " Enter histogram and constraint value(<CR> to terminate) >" + umenu + kMenu +
                " LEQV FS1   1 ALL           1.0000\n" +
                " LEQV FS2   1 1             1.0000 2            -1.0000\n" + kMenu);
  auto recs = live("TEST.EXP");
  EXPECT_EQ(recs["LEQV FS1    "], "    1    1");
  EXPECT_EQ(recs["LEQV FS1  11"], "  ALL           1.0000");
  EXPECT_EQ(recs["LEQV FS2    "], "    1    1");
  EXPECT_EQ(recs["LEQV FS2  11"], "  1             1.0000 2            -1.0000");
}

TEST(SolventEditor, HelpAndIllegalOption) {
  ScratchDir dir("solvhelp");
  makeexp({"SXCI"});
  // After the help the menu reads a new line: the X typed after ? is dropped.
  RunResult r = edit("? X\nq\nX\n");
  EXPECT_EQ(r.err, kEnded);
  const std::string help =
      " Solvent scattering correction editing options\n"
      "  <?> - Type this help listing\n"
      "  C   - Change solvent scat. facs.\n"
      "  D   - Change damping factors\n"
      "  H m - Select new histogram \"m\"\n"
      "  K t - Set constraints on solvent scat. facs.\n"
      "  L   - List the current values and refinement flags\n"
      "  N   - Select next histogram\n"
      "  V   - Set refinement flags\n"
      "  X   - Exit to overall parameter editing menu\n";
  EXPECT_HAS(r.out, kMenu + help + kMenu + " *** Illegal option - Q - try again ***\n" + help + kMenu);
  EXPECT_EQ(count(r.out, kMenu), 3u);
}

TEST(SolventEditor, StateIsKeptBetweenCallsAndTheTableReadAgain) {
  ScratchDir dir("solv2");
  makeexp({"PXC ", "SXCI"});
  // The second call starts again on the first usable histogram; its menu takes the next
  // typed item (the flag carries over), and H's default is the number given last (2).
  RunResult r = edit("H 2 X H ,\nX\n", "twice");
  EXPECT_EQ(r.err, kEnded);
  EXPECT_EQ(count(r.out, " Editing solvent scattering factors\n Histogram no.   1 "), 2u);
  EXPECT_EQ(count(r.out, " New histogram selected\n Histogram no.   2\n"), 2u);
  EXPECT_EQ(count(r.out, " Enter histogram number >"), 0u);
  EXPECT_EQ(count(r.out, kMenu), 2u);
}

// Other records making, with makeexp's five and EXTRA more, a file of TOTAL records.
Records filler(int total, int extra = 0) {
  Records r;
  for (int i = 1; i <= total - 5 - extra; ++i) {
    const std::string n = std::to_string(i);
    r.push_back({"FILL" + std::string(8 - n.size(), '0') + n, "  filler"});
  }
  return r;
}

// On a full file a histogram without its record gets none: the change is refused in one line,
// the listing shows the file's values again and the bytes are as they were. A record the file
// holds is rewritten in place on the full file; with room for one record the new one is made.
TEST(SolventEditor, FullFileTakesNoNewRecord) {
  const std::string refused =
      " *** ERROR - file TEST.EXP holds 30000 of its 30000 records and cannot take 1 more - the solvent values are left "
      "as they were\n";
  for (const std::string input : {"C\n0.5 2.0\nX\n", "D 12\n5\nL\nX\n", "V Y N\nL\nX\n"}) {
    SCOPED_TRACE(input);
    ScratchDir dir("solvfull");
    makeexp({"SXCI"}, filler(30000));
    const std::string before = readfile("TEST.EXP");
    RunResult r = edit(input);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kEnded);
    EXPECT_EQ(count(r.out, refused), 1u) << r.out;
    EXPECT_EQ(count(r.out, values("      0.000     0.000       NN    0")), 2u) << r.out;
    EXPECT_EQ(readfile("TEST.EXP"), before);
  }

  ScratchDir dir("solvfull");
  Records held = filler(30000, 1);
  held.push_back({"HST  1FSOLV ", "     1.250     0.300         4"});
  makeexp({"SXCI"}, held);
  RunResult r = edit("C\n0.5 2.0\nX\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HASNOT(r.out, "ERROR");
  EXPECT_EQ(readexprecords("TEST.EXP").size(), 30000u);
  EXPECT_EQ(live("TEST.EXP")["HST  1FSOLV "], "     0.500     2.000   NN    4");

  makeexp({"SXCI"}, filler(29999));
  r = edit("C\n0.5 2.0\nX\n");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_HASNOT(r.out, "ERROR");
  EXPECT_EQ(readexprecords("TEST.EXP").size(), 30000u);
  EXPECT_EQ(live("TEST.EXP")["HST  1FSOLV "], "     0.500     2.000   NN    0");
}

// A control character typed as a refinement flag is refused and the flag asked again; the
// record holds the flags typed next and no control byte.
TEST(SolventEditor, ControlCharacterInAFlagIsNeverStored) {
  using namespace std::string_literals;
  auto refusal = [](const std::string& shown, int code) {
    return " *** The answer holds the control character " + shown + " (code " + std::to_string(code) +
           "), which no answer may hold - try again\n";
  };
  const std::string q1 = " Enter refinement flag for Asolv and Usolv (Y/<N>) >";
  const std::string q2 = " Enter refinement flag for Usolv (Y/<N>) >";
  struct Case {
    std::string input, transcript;
  };
  const std::vector<Case> cases = {
      {"V\nY\0\nY\nN\nX\n"s, q1 + refusal("^@", 0) + q1 + q2 + kMenu},
      {"V\nY\nN\x01\nN\nX\n"s, q1 + q2 + refusal("^A", 1) + q2 + kMenu},
      {"V \0\nV\nY\nN\nX\n"s, kMenu + refusal("^@", 0) + kMenu + q1 + q2 + kMenu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transcript);
    ScratchDir dir("solvctl");
    makeexp({"SXCI"});
    RunResult r = edit(c.input);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, kEnded);
    EXPECT_HAS(r.out, c.transcript);
    EXPECT_EQ(readfile("TEST.EXP").find('\0'), std::string::npos);
    EXPECT_EQ(readfile("TEST.EXP").find('\x01'), std::string::npos);
    EXPECT_EQ(live("TEST.EXP")["HST  1FSOLV "], "     0.000     0.000   YN    0");
  }
}

}  // namespace
}  // namespace kvel::test
