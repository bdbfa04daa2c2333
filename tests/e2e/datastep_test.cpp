// The data step all or nothing: an interrupt, a termination or a hang-up inside DIFCON's
// dialogue ends the run with status 1 and the experiment file and reflection files as the step
// found them; a terminal that cannot be written is a failure stop; and the next run of either
// program puts right what a run that could not clean up after itself left, in one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/child.hpp"
#include "store/datastep.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// Histogram 2 of FOO, with an old .S02 and .M02 file, is replaced from a small CAD-4 file.
void difsetup() {
  replacesetup("Data step");
  kvel::test::Cad4Options o;
  o.ndata = 200;
  o.psilen = 12;
  kvel::test::writecad4("cad4.dat", kvel::test::cad4gen(o));
  writefile("CAD4.PRM", example("CAD4.PRM"));
}

// The instrument set taken, histogram 2 replaced, the CAD-4 file named and confirmed, the
// phase editor left: the data step comes next.
const std::string TOSTEP = "\nY\ncad4.dat\ny\nX\n";
const std::string PUTBACK =
    " The experiment file FOO.EXP and the reflection files of histogram 2 are put back as they were before the "
    "CAD-4 file was read\n";

// A signal at a question: inside the step (the attenuators, the plot, standards and psi-scan
// questions) the run ends with 1, the experiment file as it was at the question (the step
// writes a work copy of it) and the line saying that the files are put back; at a question
// before the step it ends with 1 and nothing is put back.
TEST(DataStep, SignalAtAQuestionEndsTheRunWithTheStepUndone) {
  struct Case {
    int sig;
    std::string input;   // answers sent
    std::string prompt;  // the question the signal comes at
    bool instep;
  };
  const std::vector<Case> cases = {
      {SIGINT, TOSTEP, "Enter ATNCOF(1) >", true},
      {SIGTERM, TOSTEP + "/\n\n/\n\n", "Plot the standards? (<N>/Y/X=EXIT) >", true},
      {SIGHUP, TOSTEP + "/\n\n/\n\nN\n\n\n", "Do you want to plot this psi scan reflection (<Y>/N)? >", true},
      {SIGINT, TOSTEP + "/\n\n/\n\nN\n\n\nN\n", "(/ for the last one,<=0 for list) >", true},
      {SIGTERM, "\n", "Shall we replace it? (<Y>,N) >", false},
      {SIGHUP, "", "Use the last of these instrument parameter files? (<Y>,N) >", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " at \"" + c.prompt + "\"");
    ScratchDir dir("stepsig");
    difsetup();
    Child d(kvel::test::program("DIFCON"), {"FOO"});
    d.send(c.input);
    ASSERT_TRUE(d.waitfor(c.prompt)) << d.out.substr(d.out.size() > 1500 ? d.out.size() - 1500 : 0);
    while (!d.reading()) d.pump(20);
    EXPECT_EQ(exists("FOO.EXP" + std::string(STEPRECORD)), c.instep);
    const std::string exp = readfile("FOO.EXP");
    EXPECT_EQ(d.stopby(c.sig), 1);
    // All it printed before it ended.
    while (!d.ended()) d.pump(200);
    EXPECT_EQ(readfile("FOO.EXP"), exp);
    EXPECT_EQ(d.out.find(PUTBACK) != std::string::npos, c.instep) << d.out.substr(d.out.size() - 300);
    EXPECT_EQ(readfile("FOO.S02"), OLDS02);
    EXPECT_EQ(readfile("FOO.M02"), OLDM02);
    EXPECT_EQ(keptfiles(), "");
    EXPECT_EQ(tempfiles(), "");
  }
}

// Terminal output that cannot be written (a closed pipe, a full device) stops the run as a
// failure (status 2, said on standard error) at its first question, with nothing of the data
// step written and no file of the run's own left.
TEST(DataStep, TerminalThatCannotBeWrittenIsAFailureStop) {
  struct Case {
    const char* what;
    void (*stdout_)();  // puts standard output where it cannot be written, in the new process
    std::string reason;
  };
  // A pipe whose read end is closed before the program starts: its first write fails,
  // however little it writes.
  auto closedpipe = [] {
    int p[2];
    if (::pipe(p) != 0) ::_exit(126);
    ::close(p[0]);
    ::dup2(p[1], 1);
    ::close(p[1]);
  };
  auto fulldevice = [] {
    int fd = ::open("/dev/full", O_WRONLY);
    if (fd < 0) ::_exit(126);
    ::dup2(fd, 1);
    ::close(fd);
  };
  std::vector<Case> cases = {{"closed pipe", closedpipe, "Broken pipe"}};
  if (exists("/dev/full")) cases.push_back({"full device", fulldevice, "No space left on device"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("stepout");
    difsetup();
    BeforeExec output(c.stdout_);
    RunResult r = kvel::test::run(kvel::test::program("DIFCON"), {"FOO"}, TOSTEP + "\n\n\n\n\n\n\n\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, " *** ERROR - The terminal output cannot be written: " + c.reason + "\n");
    EXPECT_EQ(live("FOO.EXP").count("HST  2LAMBDA"), 0u);
    EXPECT_EQ(readfile("FOO.S02"), OLDS02);
    EXPECT_EQ(keptfiles(), "");
    EXPECT_EQ(tempfiles(), "");
  }
}

// A full disk (here the file size limit) that stops an append to the experiment file at one
// record after another: a stop inside the data step puts the experiment file back whole, so
// that the next run opens it, and the old reflection files stay. The experiment file is padded
// record by record, so that the limit falls on each append in turn.
TEST(DataStep, FullDiskInsideTheStepPutsTheExperimentFileBackWhole) {
  int inside = 0, expfailed = 0;
  for (int pad = 0; pad < 14; ++pad) {
    SCOPED_TRACE("padded by " + std::to_string(pad) + " records");
    ScratchDir dir("stepfull");
    difsetup();
    Records recs = readexprecords("FOO.EXP");
    const std::size_t fill = (8192 - readfile("FOO.EXP").size()) / 82 - 16 + pad;
    for (std::size_t k = 0; k < fill; ++k) recs.insert(recs.end() - 1, {"FILL" + std::to_string(10000 + k), "  x"});
    writeexp("FOO.EXP", recs);
    ASSERT_EQ(::symlink("/dev/null", "FOO.LST"), 0);
    writefile("answers", TOSTEP + "/\n\n/\n\nN\n\n\nN\n\n");
    RunResult r = kvel::test::run(
        "/bin/bash", {"-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" FOO < answers", kvel::test::program("DIFCON")}, "");
    EXPECT_EQ(r.status, 2) << r.out.substr(r.out.size() > 800 ? r.out.size() - 800 : 0);
    const bool back = r.out.find(PUTBACK) != std::string::npos;
    inside += back;
    // The store's stop for a record it cannot write: the append failed inside the step.
    expfailed += back && r.out.find(" *** ERROR - cannot write record ") != std::string::npos;
    if (back) {
      EXPECT_EQ(live("FOO.EXP").count("HST  2LAMBDA"), 0u);
    }
    EXPECT_EQ(readfile("FOO.S02"), OLDS02);
    EXPECT_EQ(keptfiles(), "");
    EXPECT_EQ(tempfiles(), "");
    if (back) {
      EXPECT_EQ(readfile("FOO.EXP").size() % 82, 0u);
      RunResult next = kvel::test::run(kvel::test::program("HKLPACK"), {"FOO"}, "");
      EXPECT_HAS(next.out, " *** ERROR - Reflection list FOO.RAS cannot be opened");
    }
  }
  EXPECT_GT(expfailed, 3);
  std::printf("%d of 14 stopped inside the step, %d of them on the experiment file\n", inside, expfailed);
}

// One line of a reflection list for reflection N.
std::string rasline(int n) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%10.5f%10.5f%10.5f%3d%7d", n * 1.0, 2.0, 3.0, 1, n);
  std::string s = buf;
  for (int k = 6; k <= 36; ++k) {
    std::snprintf(buf, sizeof buf, "%15.8E", n * 10.0 + k);
    s += buf;
  }
  return s + "\n";
}

// The records of FOO.EXP but the history, whose texts hold the date, and the instrument
// sets' count that DIFCON writes before its first question.
std::map<std::string, std::string> undated() {
  auto m = live("FOO.EXP", false);
  std::erase_if(m, [](const auto& r) { return r.first.compare(0, 9, "    HSTRY") == 0 || r.first == "INST  NINSTS"; });
  return m;
}

// What a run killed inside its data step left (its files at the moment of the kill) is put
// right by the next run of either program before anything else, in one line that names the
// files put back or removed, and the run goes on: a step not committed is put back, the kept
// files of a committed one are removed, and a step killed before it was armed leaves the
// files as they were, with nothing of its own left. FOO.EXP is written in place only by the
// commit's copy-back, which the next run finishes.
TEST(DataStep, NextRunPutsRightWhatAKilledRunLeft) {
  const Records exp = {{"     VERSION", "    6"},     {"      DESCR ", "  Left"},
                       {" EXPR  NHST ", "    1"},     {" EXPR  HTYP1", "  SXC  "},
                       {"HST  1 NREF ", "    5"},     {"HST  1 NREFF", ""},
                       {"HST  1REFLEN", "   36"},     {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  const std::string olds(3 * 144, 'o');
  auto setup = [&] {
    writeexp("FOO.EXP", exp);
    writefile("FOO.S01", olds);
    std::string ras;
    for (int n = 1; n <= 5; ++n) ras += rasline(n);
    writefile("FOO.RAS", ras);
  };
  // How many renames, unlinks and writes in place a whole run makes: the last rename puts the
  // new FOO.S01 in place, the last write in place is the commit's copy-back into FOO.EXP, the
  // last unlink removes the record. The record itself is put in place by the first renameat2
  // (the first rename where renames that never replace are refused).
  auto calls = [&](const char* call) {
    ScratchDir dir("stepcount");
    setup();
    RunResult r = run(program("HKLPACK"), {"FOO"}, "", killatenv(call, 0, false, dir.file("count")));
    EXPECT_EQ(r.status, 0) << r.out;
    return std::atoi(readfile("count").c_str());
  };
  const int renames = calls("rename"), unlinks = calls("unlink"), writes = calls("pwrite");
  ASSERT_GE(renames, 1);
  ASSERT_GT(unlinks, 2);
  ASSERT_GT(writes, 1);
  const std::string BACK = " *** WARNING - A run on FOO.EXP did not finish: ";
  const std::string ON = " *** WARNING - A run on FOO.EXP had finished changing it: ";
  struct Case {
    const char* what;
    const char* call;
    int n;
    bool after;
    const char* next;  // the program of the next run
    std::string said;  // the line of the repair
    bool old;          // the files are then the old ones, else the new
  };
  const std::vector<Case> cases = {
      {"once its record is in place", poorfs() ? "rename" : "renameat2", 1, true, "HKLPACK",
       BACK + "FOO.EXP and its reflection files are as they were before it\n", true},
      {"before FOO.S01 is replaced", "rename", renames, false, "HKLPACK",
       BACK + "FOO.EXP and its reflection files are as they were before it\n", true},
      {"after FOO.S01 is replaced", "rename", renames, true, "DIFCON",
       BACK + "FOO.S01 is put back as it was before it changed it\n", true},
      {"after its commit, before its copy-back", "pwrite", writes, false, "HKLPACK",
       ON + "FOO.EXP is put in place as it left it, and FOO.EXP.work, FOO.S01.before and FOO.EXP.step are removed\n",
       false},
      {"after its copy-back", "pwrite", writes, true, "DIFCON",
       ON + "FOO.EXP.work, FOO.S01.before and FOO.EXP.step are removed\n", false},
      {"before it removes its record", "unlink", unlinks, false, "DIFCON", ON + "FOO.EXP.step is removed\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("steprepair");
    setup();
    const auto before = undated();
    RunResult k = run(program("HKLPACK"), {"FOO"}, "", killatenv(c.call, c.n, c.after));
    ASSERT_EQ(k.status, 128 + SIGKILL) << k.out;
    ASSERT_NE(keptfiles(), "");
    std::rename("FOO.RAS", "FOO.RAS.away");
    RunResult r = run(program(c.next), {"FOO"}, "");
    EXPECT_EQ(r.status, 2);
    // The line comes first, the run goes on to its own stop (the missing list, the end of input).
    EXPECT_EQ(r.out.substr(0, c.said.size()), c.said) << r.out.substr(0, 400);
    EXPECT_EQ(count(r.out, "*** WARNING - A run on"), 1u);
    if (c.old) {
      EXPECT_EQ(undated(), before);
      EXPECT_EQ(readfile("FOO.S01"), olds);
    } else {
      EXPECT_EQ(undated().count("HST  1 NREFF"), 0u);
      EXPECT_EQ(readfile("FOO.S01").size(), 5 * 144u);
    }
    EXPECT_FALSE(exists("FOO.M01"));
    EXPECT_EQ(keptfiles(), "");
    EXPECT_EQ(tempfiles(), "");
    // Once put right, a run finds nothing more to do.
    r = run(program("HKLPACK"), {"FOO"}, "");
    EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out;
  }
}

// A power cut in the copy-back of a growing FOO.EXP may leave its old last chunk written with
// its new bytes while its size is not yet grown (the old size inside that chunk): that is the
// copy-back under way, which the next run finishes, not a change by another program.
TEST(DataStep, GrowingFileWrittenButNotYetGrownIsPutInPlace) {
  ScratchDir dir("stephead");
  copyexamples();
  // A record the run deletes moved into the last chunk, just before the last record.
  Records recs = readexprecords("HKLDEMO.EXP");
  const auto moved = std::find_if(recs.begin(), recs.end(), [](const auto& r) { return r.first == "HST  4 NREFF"; });
  ASSERT_NE(moved, recs.end());
  const auto rec = *moved;
  recs.erase(moved);
  recs.insert(recs.end() - 1, rec);
  writeexp("HKLDEMO.EXP", recs);
  const std::string old = readfile("HKLDEMO.EXP");
  RunResult k = run(program("HKLPACK"), {"HKLDEMO"}, "", killatenv("pwrite:HKLDEMO.EXP", 1, false));
  ASSERT_EQ(k.status, 128 + SIGKILL) << k.out;
  ASSERT_EQ(readfile("HKLDEMO.EXP"), old);
  const std::string grown = readfile("HKLDEMO.EXP.work");
  const std::size_t edge = old.size() / 512 * 512;
  ASSERT_GT(grown.size(), old.size());
  ASSERT_NE(old.size() % 512, 0u);
  ASSERT_NE(grown.substr(edge, old.size() - edge), old.substr(edge));  // the head differs
  writefile("HKLDEMO.EXP", grown.substr(0, old.size()));
  std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
  RunResult r = run(program("HKLPACK"), {"HKLDEMO"}, "");
  const std::string said = " *** WARNING - A run on HKLDEMO.EXP had finished changing it: HKLDEMO.EXP is put in "
                           "place as it left it, and HKLDEMO.EXP.work and HKLDEMO.EXP.step are removed\n";
  EXPECT_EQ(r.out.substr(0, said.size()), said) << r.out.substr(0, 400);
  EXPECT_EQ(readfile("HKLDEMO.EXP"), grown);
  EXPECT_EQ(keptfiles(), "");
}

// A record left by the version before this one (its commit renamed the work copy, its
// checksums were of another kind) is told as such, with what to do by hand; nothing is changed.
TEST(DataStep, RecordOfTheVersionBeforeIsToldAndLeft) {
  ScratchDir dir("steplegacy");
  copyexamples();
  writefile("HKLDEMO.S01", std::string(144, 'o'));
  writefile("HKLDEMO.S01.before", std::string(144, 'o'));
  writefile("HKLDEMO.EXP.work", readfile("HKLDEMO.EXP"));
  writefile("HKLDEMO.EXP.step", "KVEL data step 3\nrun 0 0123456789abcdef -/1/2.3\nexp 7052 0123456789abcdef\t\n"
                                "keep before 144 0123456789abcdef\tHKLDEMO.S01\t\nend 0123456789abcdef\n");
  auto snapshot = [] {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator("."))
      files[e.path().filename().string()] = readfile(e.path().string());
    return files;
  };
  const auto before = snapshot();
  for (const char* prog : {"HKLPACK", "DIFCON"}) {
    SCOPED_TRACE(prog);
    RunResult r = run(program(prog), {"HKLDEMO"}, "");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, " *** ERROR - HKLDEMO.EXP.step is the record of a run on HKLDEMO.EXP of the version of DIFCON and "
                     "HKLPACK before this one that did not finish, which this version cannot finish; nothing is "
                     "changed. To finish it by hand: where the record has a line that begins with \"commit\", rename "
                     "HKLDEMO.EXP.work to HKLDEMO.EXP and remove the files it names with .before after them; else "
                     "rename each of those files NAME.before to NAME and remove HKLDEMO.EXP.work; then remove "
                     "HKLDEMO.EXP.step\n");
    EXPECT_EQ(snapshot(), before);
  }
}

}  // namespace
}  // namespace kvel::test
