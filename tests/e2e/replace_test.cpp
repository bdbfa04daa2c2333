// Replacing a reflection file: a run of DIFCON or HKLPACK that is killed, or stops on a write
// that fails, leaves (after the next run has put right what a kill left) the experiment file
// and each histogram's reflection file and count records all old or all new, never a mix, and
// an orderly stop leaves no temporary file. A later run clears the temporary files of killed
// runs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store/datastep.hpp"
#include "tests/support/cad4gen.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Clock = std::chrono::steady_clock;

// When the data step of a run was seen to begin and to end: the first and the last look that
// found the record of the step beside the experiment file.
struct StepTimes {
  Clock::duration begin{}, end{};
  bool seen = false;
};

// Runs PROGRAM with ARGS and INPUT (a file on its standard input) and kills it with SIGKILL
// after AFTER, unless it has ended by then. Whether it was killed. With STEP, the times of its
// data step are looked for meanwhile, and with FROMSTEP too AFTER counts from the step's begin.
bool killedafter(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                 Clock::duration after, StepTimes* step = nullptr, bool fromstep = false) {
  auto t0 = Clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int in = open(input.c_str(), O_RDONLY);
    int out = open("/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  auto deadline = fromstep ? Clock::time_point::max() : Clock::now() + after;
  int st = 0;
  while (Clock::now() < deadline) {
    if (waitpid(pid, &st, WNOHANG) == pid) return false;
    if (step && access(("FOO.EXP" + std::string(STEPRECORD)).c_str(), F_OK) == 0) {
      step->end = Clock::now() - t0;
      if (!step->seen) step->begin = step->end;
      if (!step->seen && fromstep) deadline = Clock::now() + after;
      step->seen = true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(step ? 50 : 200));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &st, 0);
  return WIFSIGNALED(st);
}

// One line of a reflection list for reflection N (h, k, l, two integers, 31 reals).
std::string rasline(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10.5f%10.5f%10.5f%3d%7d", n % 50 * 1.0, -(n % 40) * 1.0, n % 7 * 1.0, 1, n);
  std::string s = buf;
  for (int k = 6; k <= 36; ++k) {
    std::snprintf(buf, sizeof buf, "%15.8E", n * 10.0 + k);
    s += buf;
  }
  return s + "\n";
}

// The state of one histogram's reflection data after a run: "old", "new", or what mix it is.
struct Want {
  std::string file;                                  // the reflection file
  std::string oldbytes, newbytes;                    // the file before and after a whole run
  std::map<std::string, std::string> oldrec, newrec;  // its records before and after ("" absent)
};

std::string state(const Want& w, const std::map<std::string, std::string>& live) {
  auto records = [&](const std::map<std::string, std::string>& want) {
    for (const auto& [k, t] : want) {
      auto it = live.find(k);
      if (t.empty() ? it != live.end() : (it == live.end() || it->second != t)) return false;
    }
    return true;
  };
  const bool there = kvel::test::exists(w.file);
  const std::string bytes = there ? readfile(w.file) : std::string();
  const bool oldfile = there == !w.oldbytes.empty() && bytes == w.oldbytes;
  const bool newfile = there && bytes == w.newbytes;
  if (oldfile && records(w.oldrec)) return "old";
  if (newfile && records(w.newrec)) return "new";
  std::string s = w.file + (oldfile ? " old" : newfile ? " new" : there ? " of " + std::to_string(bytes.size()) + " bytes" : " missing");
  for (const auto& [k, t] : w.newrec) {
    auto it = live.find(k);
    s += ", \"" + k + "\" " + (it == live.end() ? "absent" : "\"" + it->second + "\"");
  }
  return s;
}

using Recs = std::map<std::string, std::string>;

// The records of the experiment file FOO.EXP but the history, whose texts hold the date.
Recs undated() {
  auto m = live("FOO.EXP", false);
  std::erase_if(m, [](const auto& r) { return r.first.compare(0, 9, "    HSTRY") == 0; });
  return m;
}
// The same without those of powder histogram 1, which DIFCON brings up to date after its data step.
Recs steprecords() {
  auto m = undated();
  std::erase_if(m, [](const auto& r) { return r.first.compare(0, 6, "HAP1 1") == 0 || r.first.compare(0, 6, "HST  1") == 0; });
  return m;
}

// The run after a kill: HKLPACK on FOO without its reflection list, which puts right what the
// killed run left before anything else and then stops, having changed nothing. What it said
// of the repair: "put back", "completed" or "nothing".
std::string nextrun() {
  const bool ras = kvel::test::exists("FOO.RAS");
  if (ras) std::rename("FOO.RAS", "FOO.RAS.away");
  RunResult r = kvel::test::run(kvel::test::program("HKLPACK"), {"FOO"}, "");
  if (ras) std::rename("FOO.RAS.away", "FOO.RAS");
  EXPECT_EQ(r.status, 2);
  EXPECT_HAS(r.out, " *** ERROR - Reflection list FOO.RAS cannot be opened: No such file or directory\n");
  const bool back = r.out.find(" *** WARNING - A run on FOO.EXP did not finish: ") != std::string::npos;
  const bool on = r.out.find(" *** WARNING - A run on FOO.EXP had finished changing it: ") != std::string::npos;
  // No file is left as it is: each is the run's or as before.
  EXPECT_HASNOT(r.out, " was changed since") << r.out.substr(0, r.out.find("\n\n"));
  return back ? "put back" : on ? "completed" : "nothing";
}

// A wait for a kill that never comes: the run goes to its end however slow the machine is.
constexpr auto UNCUT = std::chrono::hours(24);

#define ASSERT_HAS(out, text) ASSERT_NE((out).find(text), std::string::npos) << "missing: [" << (text) << "]"

// Kills runs of PROGRAM at NKILL times spread evenly from the begin of the data step over the
// length of the step in an uncut run and a little beyond, lets the next run put
// right what each left, and checks then that the experiment file and each histogram's file
// and records are all the old ones or all the new ones: the whole experiment file but its
// history records (as RECORDS reads them) is one of OLDEXP or the uncut run's. The files are set up by SETUP before every run.
// The kinds of end seen and what the next run said are recorded as the test's properties.
void killedruns(const std::string& program, const std::vector<std::string>& args, const std::string& input,
                void (*setup)(), Recs (*records)(), const std::vector<Recs>& oldexp, const std::vector<Want>& wants,
                int nkill) {
  // The uncut run, never killed, for the times of its step; again (a few times at most) when
  // this process was not scheduled while the step's record stood.
  StepTimes step;
  for (int tries = 0; tries < 5 && !step.seen; ++tries) {
    setup();
    ASSERT_FALSE(killedafter(program, args, input, UNCUT, &step));
  }
  ASSERT_TRUE(step.seen) << "no data step seen";
  const auto newexp = records();
  for (const auto& w : wants) ASSERT_EQ(state(w, live("FOO.EXP", false)), "new") << "the uncut run";
  std::map<std::string, int> seen;
  for (int i = 0; i < nkill; ++i) {
    setup();
    // From the begin of the step to a little after its end.
    const auto at = (step.end - step.begin) * 6 / 5 * i / (nkill - 1);
    StepTimes times;
    const bool killed = killedafter(program, args, input, at, &times, true);
    const std::string said = nextrun();
    const auto exp = records();
    const bool old = std::find(oldexp.begin(), oldexp.end(), exp) != oldexp.end();
    const std::string all = old ? "old" : exp == newexp ? "new" : "mixed";
    ++seen[std::string(killed ? "killed" : "ended") + ", next run: " + said + ", experiment " + all];
    EXPECT_NE(all, "mixed") << "killed after " << std::chrono::duration_cast<std::chrono::microseconds>(at).count()
                            << " us";
    for (const auto& w : wants) EXPECT_EQ(state(w, live("FOO.EXP", false)), all) << w.file;
    EXPECT_EQ(keptfiles(), "");
  }
  // A run after the kills clears what they left and replaces the files whole.
  setup();
  ASSERT_FALSE(killedafter(program, args, input, UNCUT));
  for (const auto& w : wants) EXPECT_EQ(state(w, live("FOO.EXP", false)), "new");
  EXPECT_EQ(tempfiles(), "");
  std::string summary;
  for (const auto& [k, n] : seen) summary += "; " + k + ": " + std::to_string(n);
  testing::Test::RecordProperty("states", summary);
  std::printf("%d kills of %s%s\n", nkill, program.c_str(), summary.c_str());
}

// --- HKLPACK -----------------------------------------------------------------------------

constexpr int NREF1 = 6000, NREF2 = 4000;

Records hklexp() {
  return {{"     VERSION", "    6"},
          {"      DESCR ", "  Replacement"},
          {" EXPR  NHST ", "    2"},
          {" EXPR  HTYP1", "  SXC  SXC  "},
          {"HST  1 NREF ", " 6000"},
          {"HST  1 NREFF", ""},
          {"HST  1REFLEN", "   32"},
          {"HST  2 NREF ", " 4000"},
          {"HST  2 NREFF", ""},
          {"HST  2 NREFM", ""},
          {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
}

std::string bigras() {
  static const std::string r = [] {
    std::string s;
    for (int n = 1; n <= NREF1 + NREF2; ++n) s += rasline(n);
    return s;
  }();
  return r;
}

// The experiment and the old files, written again before every run; temporary files of
// killed runs are left for the next run to clear.
void hklsetup() {
  writeexp("FOO.EXP", hklexp());
  writefile("FOO.S01", std::string(128 * 7, '\x11'));
  writefile("FOO.M02", std::string(88 * 3, '\x22'));
}

TEST(Replace, HklpackKilledAnywhereLeavesOldOrNewFilesWhole) {
  ScratchDir dir("replhkl");
  writefile("FOO.RAS", bigras());
  writefile("answers", "");
  // The new files as a whole run writes them.
  hklsetup();
  RunResult r = kvel::test::run(kvel::test::program("HKLPACK"), {"FOO"}, "");
  ASSERT_EQ(r.err, "");
  ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  std::vector<Want> wants(2);
  wants[0] = {"FOO.S01", std::string(128 * 7, '\x11'), readfile("FOO.S01"),
              {{"HST  1 NREFF", pad("")}, {"HST  1REFLEN", pad("   32")}},
              {{"HST  1 NREFF", ""}, {"HST  1REFLEN", pad("   36")}}};
  wants[1] = {"FOO.M02", std::string(88 * 3, '\x22'), readfile("FOO.M02"), {{"HST  2 NREFF", pad("")}},
              {{"HST  2 NREFF", ""}}};
  ASSERT_EQ(wants[0].newbytes.size(), 144u * NREF1);
  ASSERT_EQ(wants[1].newbytes.size(), 88u * NREF2);
  hklsetup();
  killedruns(kvel::test::program("HKLPACK"), {"FOO"}, "answers", hklsetup, undated, {undated()}, wants, 16);
}

// A list that runs out in the second histogram: the run is undone whole, the first
// histogram's new file too; no temporary file is left.
TEST(Replace, HklpackStoppedInTheSecondHistogramPutsBackTheFirst) {
  ScratchDir dir("replhkl");
  writefile("FOO.RAS", bigras().substr(0, rasline(1).size() * (NREF1 + 100)));
  hklsetup();
  const std::string before = readfile("FOO.EXP");
  RunResult r = kvel::test::run(kvel::test::program("HKLPACK"), {"FOO"}, "");
  EXPECT_TRUE(failurestatus(r.status));
  EXPECT_NE(r.out.find(" *** ERROR - Reflection list FOO.RAS, line 6101: the list ends before reflection 101 of "
                       "the 4000 of histogram 2\n The reflection file FOO.M02 is left as it was; the histogram's "
                       "NREFF record stays.\n The experiment file FOO.EXP and its reflection files are put back as "
                       "they were before this run\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(readfile("FOO.S01"), std::string(128 * 7, '\x11'));
  EXPECT_EQ(readfile("FOO.M02"), std::string(88 * 3, '\x22'));
  EXPECT_EQ(readfile("FOO.EXP"), before);
  EXPECT_EQ(tempfiles(), "");
  EXPECT_EQ(keptfiles(), "");
}

// The temporary reflection files of the experiment that earlier runs left are cleared, whatever
// process number they carry (one of a process that still runs, here this test, too: only a
// run that holds the experiment file writes them); a name that is not one of them is left.
TEST(Replace, TemporaryFilesOfEarlierRunsAreCleared) {
  ScratchDir dir("replhkl");
  writefile("FOO.RAS", bigras().substr(0, rasline(1).size() * 10));
  Records e = hklexp();
  e[4].second = "   10";
  e[7].second = "    0";
  writeexp("FOO.EXP", e);
  const std::string mine = "FOO.S01.tmp-" + std::to_string(getpid());
  for (const char* f : {"FOO.S01.tmp-999999999", "FOO.S01.tmp-2147483646"}) writefile(f, "stale");
  writefile(mine, "in use");
  writefile("FOO.S01.tmp-x1", "not ours");
  writefile("FOO.S03.tmp-999999999", "another file's");
  RunResult r = kvel::test::run(kvel::test::program("HKLPACK"), {"FOO"}, "");
  ASSERT_EQ(r.out.find("ERROR"), std::string::npos) << r.out;
  EXPECT_EQ(readfile("FOO.S01").size(), 1440u);
  EXPECT_EQ(tempfiles(), "FOO.S01.tmp-x1\n");
}

// --- DIFCON ------------------------------------------------------------------------------

// Histogram 2 of FOO is replaced from a CAD-4 file of many reflections; its old file has
// both markers, a .S02 and a .M02 file, and the count 12.
void difsetup() { replacesetup("Replacement"); }

// Histogram 2 replaced, the CAD-4 file named and confirmed, the phase editor left, then the
// standards, the decay correction, no plots.
const std::string DIFANSWERS = "\nY\ncad4.dat\ny\nX\n/\n\n/\n\nN\n\n\nN\n\n";

void difcad4(int ndata, int stdevery = 15) {
  kvel::test::Cad4Options o;
  o.ndata = ndata;
  o.stdevery = stdevery;
  o.tstep = 5;
  kvel::test::writecad4("cad4.dat", kvel::test::cad4gen(o));
  writefile("CAD4.PRM", readfile(kvel::test::sourcedir() + "/examples/CAD4.PRM"));
  writefile("answers", DIFANSWERS);
}

std::string i5(std::size_t n) {
  char buf[24];  // room for any size_t
  std::snprintf(buf, sizeof buf, "%5zu", n);
  return buf;
}

// The .S02 file with its count, markers and REFLEN record; the old .M02 file is deleted only
// after the new count is written, so it may outlive its marker, and is not looked at.
std::vector<Want> difwants(const std::string& news02) {
  return {{"FOO.S02", OLDS02, news02,
           {{"HST  2 NREFS", pad("   12")}, {"HST  2 NREFM", pad("   12")}, {"HST  2 NREF ", pad("   12")},
            {"HST  2REFLEN", pad("   32")}},
           {{"HST  2 NREFS", ""}, {"HST  2 NREFM", ""}, {"HST  2 NREF ", pad(i5(news02.size() / 144))},
            {"HST  2REFLEN", pad("   36")}}}};
}

TEST(Replace, DifconKilledAnywhereLeavesOldOrNewFileAndCount) {
  ScratchDir dir("repldif");
  difcad4(6000);
  difsetup();
  RunResult r = kvel::test::run(kvel::test::program("DIFCON"), {"FOO"}, DIFANSWERS);
  ASSERT_EQ(r.err, "STOP DIFCON run ended successfully statement executed\n") << r.out;
  const std::string news02 = readfile("FOO.S02");
  ASSERT_EQ(news02.size(), 144u * 6000);
  EXPECT_FALSE(kvel::test::exists("FOO.M02"));
  // The experiment as the data step finds it: the records the run writes before it (the
  // history, the histogram's type and instrument) stand, those of the step are put back.
  difsetup();
  const auto initial = steprecords();
  r = kvel::test::run(kvel::test::program("DIFCON"), {"FOO"}, DIFANSWERS.substr(0, DIFANSWERS.find("X\n") + 2));
  ASSERT_HAS(r.out, " The experiment file FOO.EXP and the reflection files of histogram 2 are put back as they were"
                    " before the CAD-4 file was read\n");
  killedruns(kvel::test::program("DIFCON"), {"FOO"}, "answers", difsetup, steprecords, {initial, steprecords()}, difwants(news02), 24);
}

// A reflection file that cannot be written (the file size limit, as a full disk would) stops
// DIFCON with the experiment file put back as it was before the CAD-4 file was read (the old
// file, markers and count among it) and no temporary or kept file.
TEST(Replace, DifconFailedWriteKeepsTheOldFileAndCount) {
  ScratchDir dir("repldif");
  // More records than one block of the new file holds: the failure shows at a record.
  difcad4(8000, 20);
  difsetup();
  const std::string before = readfile("FOO.EXP");
  // The listing goes to a device the size limit does not apply to, so the reflection file is
  // the first to reach it.
  ASSERT_EQ(::symlink("/dev/null", "FOO.LST"), 0);
  RunResult r = kvel::test::run("/bin/bash",
                                {"-c", "trap '' XFSZ; ulimit -f 64; exec \"$0\" FOO < answers", kvel::test::program("DIFCON")},
                                "");
  EXPECT_TRUE(failurestatus(r.status));
  EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
  EXPECT_NE(r.out.find(" could not be written to the reflection file FOO.S02: File too large\n"
                       " The old reflection file and count of histogram 2 are left as they were\n"
                       " The experiment file FOO.EXP and the reflection files of histogram 2 are put back as they"
                       " were before the CAD-4 file was read\n"),
            std::string::npos)
      << r.out;
  // The cell and orientation the step wrote before the failure are gone with it.
  EXPECT_EQ(live("FOO.EXP").count("HST  2LAMBDA"), 0u);
  EXPECT_EQ(keptfiles(), "");
  EXPECT_EQ(readfile("FOO.S02"), OLDS02);
  EXPECT_EQ(readfile("FOO.M02"), OLDM02);
  auto recs = live("FOO.EXP");
  EXPECT_EQ(recs["HST  2 NREF "], "   12");
  EXPECT_EQ(recs["HST  2 NREFS"], "   12");
  EXPECT_EQ(recs["HST  2 NREFM"], "   12");
  EXPECT_EQ(recs["HST  2REFLEN"], "   32");
  EXPECT_EQ(tempfiles(), "");
}

}  // namespace
}  // namespace kvel::test
