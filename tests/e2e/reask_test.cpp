// Every question that refuses an answer and asks again, driven with a refused answer followed
// by "/" on its line: after the refusal the question reads new input, so the end of the
// answers ends the run at its next question (a failure stop, the refusal said once and the
// question asked again only as often as its dialogue asks it), and an answer typed after the
// refusal is taken. A question that asked for ever would be killed at the run's time limit and
// fail the test instead of hanging it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string kPhaseEnded = "STOP Phase driver ended statement executed\n";
const std::string kPsiEnded = "STOP Psi driver ended statement executed\n";
const std::string kSolventEnded = "STOP Solvent driver ended statement executed\n";
const std::string kNofit = " does not fit its record in the experiment file - try again\n";
const std::string kTriclinicSigmas = " Enter Sigmas for a, b, c, alpha, beta and gamma >";

// The lines of the shipped example's DIFCON answers from line FIRST (1-based) to LAST (0: to
// the end), each ended by LF.
std::string demoanswers(std::size_t first, std::size_t last = 0) {
  const auto lines = splitlines(example("CAD4DEMO.ANS"));
  std::string s;
  for (std::size_t i = first; i <= (last == 0 ? lines.size() : last); ++i) s += lines[i - 1] + "\n";
  return s;
}

void phaseexp() {
  writeexp("TEST.EXP",
           {{"     VERSION", "    6"}, {"      DESCR ", "  Refusal test"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
}

// Scan 1 (hkl 1 1 0) is reflections 1-11, at psi 0, 10, ..., 100; then ordinary reflections.
void psirefs() {
  writeexp("TEST.EXP",
           {{"     VERSION", "    6"}, {"      DESCR ", "  Refusal test"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
  std::string text;
  for (int j = 0; j < 11; ++j) text += "1 1 0 " + std::to_string(800 + 20 * j) + " " + std::to_string(10 * j) + "\n";
  for (int j = 0; j < 5; ++j) text += "7 " + std::to_string(j) + " 0 40 0\n";
  writefile("refs.txt", text);
}

void twosets() {
  writeexp("TEST.EXP", {{"     VERSION", "    6"},
                        {"      DESCR ", "  Refusal test"},
                        {"INST  NINSTS", "    2"},
                        {"INST 1  IFIL", "  one.prm"},
                        {"INST 2  IFIL", "  two.prm"},
                        {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
}

void instfile() { writefile("inst82.prm", readfile(sourcedir() + "/tests/fixtures/inst/inst82.prm")); }

void solventexp() {
  writeexp("TEST.EXP", {{"     VERSION", "    6"},
                        {"      DESCR ", "  Refusal test"},
                        {" EXPR  NHST ", "    1"},
                        {" EXPR  HTYP1", "  SXCI "},
                        {"HST  1  HNAM", "  Crystal one"},
                        {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
}

struct Loop {
  const char* name;
  std::function<void()> setup;
  std::string program;
  std::vector<std::string> args;
  std::string before;   // the answers that reach the question
  std::string refused;  // the refused answer and "/"
  std::string said;     // a line the refusal prints (empty: it prints none of its own)
  int saidtimes;        // how often the refusal line is printed before the answers end
  std::string prompt;   // a line of the question asked again
  int asks;             // how often that line is printed before the answers end
  std::string after;    // answers that end the run normally after the refusal (empty: none)
  std::string ended;    // standard error of that normal end
};

void PrintTo(const Loop& l, std::ostream* os) { *os << l.name; }

const std::vector<Loop>& loops() {
  const std::string phase = "drv_editors_phase", psi = "drv_difcon_psi", inst = "drv_store_inst";
  const std::vector<std::string> phaseargs = {"TEST", "edtphas"}, psiargs = {"TEST", "psi", "refs.txt"};
  const std::string triclinic = "I\nwide\nP 1\n5 6 7 90 90 90\nS\n";
  const std::string psiscan = "N\n1\n\nN\n";  // no plot, scan 1, copied, a range
  static const std::vector<Loop> v = {
      {"sigma_after_slash", phaseexp, phase, phaseargs, triclinic, "1 99999999999 /\n", " *** Sigma(b)" + kNofit, 1,
       kTriclinicSigmas, 3, "0.01 0.01 0.01 0 0 0\nX\n", kPhaseEnded},
      {"sigma_before_glued_slash", phaseexp, phase, phaseargs, triclinic, "1 99999999999/\n", " *** Sigma(b)" + kNofit,
       1, kTriclinicSigmas, 3, "0.01 0.01 0.01 0 0 0\nX\n", kPhaseEnded},
      {"sigma_first", phaseexp, phase, phaseargs, triclinic, "99999999999 /\n", " *** Sigma(a)" + kNofit, 1,
       kTriclinicSigmas, 3, "0.01 0.01 0.01 0 0 0\nX\n", kPhaseEnded},
      {"sigma_slash_on_next_line", phaseexp, phase, phaseargs, triclinic, "1 99999999999\n/\n",
       " *** Sigma(b)" + kNofit, 1, kTriclinicSigmas, 3, "0.01 0.01 0.01 0 0 0\nX\n", kPhaseEnded},
      {"cell", phaseexp, phase, phaseargs, "I\nwide\nP 1\n", "1E9 /\n",
       " *** Lattice parameter b must be greater than 0 - try again\n", 1, " Enter a, b, c, alpha, beta and gamma >", 3,
       "5 6 7 90 90 90\nX\n", kPhaseEnded},
      {"phase_menu", phaseexp, phase, phaseargs, "", "Q /\n", " *** Illegal option - Q - try again ***\n", 1,
       " Enter phase edit command(<?>,$,I,R) >", 3, "I\nnew\nP 1\n5 6 7 90 90 90\nX\n", kPhaseEnded},
      {"phase_number", phaseexp, phase, phaseargs,
       "I\none\nP 1\n5 6 7 90 90 90\nI\ntwo\nP 1\n5 6 7 90 90 90\nE\n", "7 /\n", "", 0,
       " Phase not found. Enter a new phase number >", 2, "", ""},
      {"psi_scan_number", psirefs, psi, psiargs, "N\n", "99 /\n", " PSI reflection no. too large\n", 1,
       "  (/ for the last one,<=0 for list) >", 3, "1\n\nY\n\n", kPsiEnded},
      {"psi_first_iref", psirefs, psi, psiargs, psiscan, "99 /\n", " IREF = 99 was not found\n", 1,
       " Enter IREF for first reflection to be used >", 3, "2\n5\n\n", kPsiEnded},
      {"psi_last_iref", psirefs, psi, psiargs, psiscan + "5\n", "2 /\n", " was not found\n", 2,
       " Enter IREF for last reflection to be used >", 3, "9\n\n", kPsiEnded},
      {"instrument_set", twosets, inst, {"kvginst", "TEST.EXP", "LOCATE"}, "N\n", "0 /\n", "", 0,
       " There are currently  2 instruments defined\n", 2, "\n", ""},
      {"instrument_file_exp", instfile, inst, {"opninst", "0", "-"}, "", "x.EXP /\n",
       " ERROR - You cannot use an experiment file as an instrument parameter file - try again\n", 1,
       " Enter Single Crystal instrument parameter file name (<?>,$,QUIT)\n", 2, "inst82.prm\n", ""},
      {"instrument_file_missing", instfile, inst, {"opninst", "0", "-"}, "", "none.prm /\n",
       " The file was not found.\n", 1, " Enter Single Crystal instrument parameter file name (<?>,$,QUIT)\n", 2,
       "inst82.prm\n", ""},
      {"plot_x_range", nullptr, "drv_plot_scal", {"0", "10", "0", "10", "0", "100"}, "", "5 1 /\n",
       " TMIN must be smaller than TMAX. Try again\n", 1, " (default plot=\"0 0\" & <CR> for no plot) >", 3,
       "2 8\nA\n", ""},
      {"plot_y_range", nullptr, "drv_plot_scal", {"0", "10", "0", "10", "0", "100"}, "/\n", "R 5 1 /\n",
       " YMIN must be less than YMAX, try again\n", 1, " Enter new YMIN and YMAX >", 2, "1 5\n", ""},
      {"screen_option", nullptr, "drv_plot_frame", {"STEM", "1"}, "", "Q /\n", " Graphics screen option:\n", 2,
       " Enter graphic screen option (<?>,A,B,C,Z) >", 3, "", ""},
      {"solvent_histogram", solventexp, "drv_editors_solvent", {"TEST"}, "", "H 99 /\n",
       " Histogram number out of range\n", 1, " Enter histogram number >", 2, "1\nX\n", kSolventEnded},
      {"solvent_damping", solventexp, "drv_editors_solvent", {"TEST"}, "", "D 12 /\n", "", 0,
       " Enter new Fsolv damping factor (0 to 9) >", 2, "5\nX\n", kSolventEnded},
      {"cad4_file", copyexamples, "DIFCON", {"CAD4DEMO"}, demoanswers(1, 3), "nofile.dat /\n",
       " ***** File nofile.dat does not exist *****\n", 1, " Enter single crystal data file name (<?>,$,QUIT)\n", 2,
       demoanswers(4), DIFCONOK},
      {"difcon_sigma", copyexamples, "DIFCON", {"CAD4DEMO"}, demoanswers(1, 9) + "S\n", "1 99999999999 /\n",
       " *** Sigma(b)" + kNofit, 1, " Enter Sigmas for a, b, c and beta  >", 3, "0.01 0.01 0.01 0\n" + demoanswers(10),
       DIFCONOK},
      {"difcon_standards", copyexamples, "DIFCON", {"CAD4DEMO"}, demoanswers(1, 17) + "N\n", "99 /\n",
       " There are only ", 1, " (0 to terminate list) >", 3, "1\n0\n" + demoanswers(19), DIFCONOK},
  };
  return v;
}

RunResult drive(const Loop& l, const std::string& input) {
  ScratchDir dir("reask");
  if (l.setup) l.setup();
  try {
    return run(program(l.program), l.args, input,
               {"DISPLAY=", "kvel=" + sourcedir() + "/tests/fixtures/kvel", "TMPDIR=" + dir.path()}, 30);
  } catch (const RunTimeout& e) {
    ADD_FAILURE() << e.what();
    return {};
  }
}

using ReaskEnd = ::testing::TestWithParam<Loop>;
using ReaskAnswer = ::testing::TestWithParam<Loop>;

TEST_P(ReaskEnd, EndOfTheAnswersAfterTheRefusalEndsTheRun) {
  const Loop& l = GetParam();
  RunResult r = drive(l, l.before + l.refused);
  EXPECT_TRUE(failurestatus(r.status)) << r.status << "\n" << r.out;
  if (!l.said.empty()) {
    EXPECT_EQ(count(r.out, l.said), static_cast<std::size_t>(l.saidtimes)) << r.out;
  }
  EXPECT_EQ(count(r.out, l.prompt), static_cast<std::size_t>(l.asks)) << r.out;
}

TEST_P(ReaskAnswer, AnswerAfterTheRefusalIsTaken) {
  const Loop& l = GetParam();
  RunResult r = drive(l, l.before + l.refused + l.after);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.err, l.ended) << r.out;
  if (!l.said.empty()) {
    EXPECT_EQ(count(r.out, l.said), static_cast<std::size_t>(l.saidtimes)) << r.out;
  }
}

std::vector<Loop> answered() {
  std::vector<Loop> v;
  for (const Loop& l : loops())
    if (!l.after.empty()) v.push_back(l);
  return v;
}

std::string rowname(const ::testing::TestParamInfo<Loop>& i) { return i.param.name; }

INSTANTIATE_TEST_SUITE_P(Loops, ReaskEnd, ::testing::ValuesIn(loops()), rowname);
INSTANTIATE_TEST_SUITE_P(Loops, ReaskAnswer, ::testing::ValuesIn(answered()), rowname);

}  // namespace
}  // namespace kvel::test
