// The safety net of the data step never harms: a file under the name of a before-image that
// no run of this experiment provably left (another experiment's, a user's copy, another
// user's) is neither taken nor removed; a reflection file that is a link is kept and put back
// where it leads, by the run and by the next run after a kill at any rename; a leftover with
// the run's own process number does not block it; and the put-back line after an interrupt
// stands on a line of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/cad4gen.hpp"
#include "tests/support/child.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Files = std::map<std::string, std::string>;

// Every entry of FOLDER with its bytes ("-> target" for a link), the listings left out.
Files snapshot(const std::string& folder = ".") {
  Files f;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string n = e.path().filename().string();
    if (e.path().extension() == ".LST") continue;
    if (e.is_symlink()) f[n] = "-> " + std::filesystem::read_symlink(e.path()).string();
    else if (e.is_regular_file()) f[n] = readfile(e.path().string());
  }
  return f;
}

bool islink(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string tail(const std::string& s) { return s.substr(s.size() > 2000 ? s.size() - 2000 : 0); }

RunResult hklpack(const std::vector<std::string>& env = {}) { return run(program("HKLPACK"), {"HKLDEMO"}, "", env); }

// The run after a kill: HKLPACK without its reflection list, which puts right what the killed
// run left and then stops on the missing list.
RunResult nextrun() {
  std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
  RunResult r = hklpack();
  std::rename("HKLDEMO.RAS.away", "HKLDEMO.RAS");
  EXPECT_HAS(r.out, " *** ERROR - Reflection list HKLDEMO.RAS cannot be opened: No such file or directory\n");
  return r;
}

const std::string NOTHING = "; nothing is changed, and it is left as it is: move it away, then run again\n";

// A file of another experiment's or of a user's under a before-image's name: the run stops at
// its start, naming it and why, with every file as it was.
void refused(const std::string& said) {
  const Files before = snapshot();
  RunResult r = hklpack();
  EXPECT_EQ(r.status, 2) << tail(r.out);
  EXPECT_HAS(r.out, said);
  EXPECT_HASNOT(r.out, "put back");
  EXPECT_EQ(snapshot(), before);
}

// HKLDEMO.S01 a link to data/S01.real, which holds OLD.
const std::string OLD = std::string(144 * 2, 'o');
void linked() {
  copyexamples();
  std::filesystem::create_directory("data");
  writefile("data/S01.real", OLD);
  ASSERT_EQ(::symlink("data/S01.real", "HKLDEMO.S01"), 0);
}

// The files the data step keeps or makes, in the folder and where the link leads.
std::string ownleft() { return keptfiles() + tempfiles() + (exists("data/S01.real.before") ? "data/S01.real.before\n" : ""); }

// Runs DIFCON on FOO with the answers of the file "answers" on its input and sends it SIGHUP
// AFTER the begin of its data step (seen as the before-image appears), unless it has ended by
// then; its exit status. STEP, when given, gets how long the step was seen. With GIVEN, only
// the first GIVEN bytes of the answers go in until the hang-up has gone out, so that a run that
// waits for the rest inside its step is still there however slowly this process is scheduled.
int hungupafter(std::chrono::microseconds after, std::chrono::microseconds* step = nullptr,
                std::size_t given = std::string::npos) {
  using Clock = std::chrono::steady_clock;
  const std::string path = program("DIFCON");
  const std::string answers = readfile("answers").substr(0, given);
  const bool hold = given != std::string::npos;
  int in[2];
  if (::pipe(in) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int out = ::open("/dev/null", O_WRONLY);
    ::dup2(in[0], 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::close(in[0]);
    ::close(in[1]);
    ::execl(path.c_str(), path.c_str(), "FOO", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(in[0]);
  // The answers fit the pipe: the write never waits for the program to read.
  if (::write(in[1], answers.data(), answers.size()) != static_cast<ssize_t>(answers.size())) throw std::runtime_error("write");
  if (!hold) ::close(in[1]);
  auto until = Clock::time_point::max();
  Clock::time_point begin{}, end{};
  int st = 0;
  while (Clock::now() < until) {
    if (::waitpid(pid, &st, WNOHANG) == pid) {
      if (step) *step = std::chrono::duration_cast<std::chrono::microseconds>(end - begin);
      if (hold) ::close(in[1]);
      return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    if (::access("FOO.EXP.before", F_OK) == 0) {
      end = Clock::now();
      if (until == Clock::time_point::max()) {
        begin = end;
        until = begin + after;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  ::kill(pid, SIGHUP);
  if (hold) ::close(in[1]);
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

struct Scenario {
  const char* what;
  std::function<std::string()> cannot;  // why the scenario cannot be tried here ("" when it can)
  std::function<void()> body;
};

std::string always() { return ""; }

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"another experiment's image and record", always,
       [] {
         // A run on an experiment of the same name elsewhere, killed inside its step.
         std::filesystem::create_directory("other");
         ASSERT_EQ(::chdir("other"), 0);
         copyexamples();
         std::string exp = readfile("HKLDEMO.EXP");
         exp.replace(exp.find("      DESCR ") + 14, 18, "Another experiment");
         writefile("HKLDEMO.EXP", exp);
         EXPECT_EQ(hklpack(killatenv("rename", 2)).status, 128 + SIGKILL);
         ASSERT_EQ(::chdir(".."), 0);
         copyexamples();
         for (const char* f : {"HKLDEMO.EXP.before", "HKLDEMO.EXP.step"})
           std::filesystem::copy_file(std::string("other/") + f, f);
         refused(" *** ERROR - HKLDEMO.EXP.step is not taken as the record of a run on HKLDEMO.EXP: it was made for "
                 "another experiment file" + NOTHING);
       }},
      {"a user's older copy named .before", always,
       [] {
         // Copied before the runs since.
         copyexamples();
         const std::string older = readfile("HKLDEMO.EXP");
         ASSERT_EQ(hklpack().status, 0);
         writefile("HKLDEMO.EXP.before", older);
         refused(" *** ERROR - HKLDEMO.EXP.before is not taken as the copy an unfinished run kept of HKLDEMO.EXP: no "
                 "record of such a run (HKLDEMO.EXP.step) is beside it" + NOTHING);
       }},
      {"another user's file in a sticky folder",
       [] {
         if (::geteuid() != 0) return std::string("a file of another user can be planted only by root");
         return whynopermissions();
       },
       [] {
         // The experiment is user 65534's, in a folder everyone may write; root planted the file.
         ASSERT_EQ(::chmod(".", 0755), 0);
         std::filesystem::create_directory("shared");
         ASSERT_EQ(::chmod("shared", 01777), 0);
         ASSERT_EQ(::chdir("shared"), 0);
         copyexamples();
         for (const auto& e : std::filesystem::directory_iterator("."))
           ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
         writefile("HKLDEMO.EXP.before", "planted by another user\n");
         writefile("HKLDEMO.EXP.step", "planted by another user\n");
         const Files before = snapshot();
         RunResult r = runrestricted(program("HKLPACK"), {"HKLDEMO"}, "");
         EXPECT_EQ(r.status, 2) << tail(r.out);
         EXPECT_HAS(r.out, " *** ERROR - HKLDEMO.EXP.step is not taken as the record of a run on HKLDEMO.EXP: it "
                           "belongs to another user" + NOTHING);
         EXPECT_EQ(snapshot(), before);
         ASSERT_EQ(::chdir(".."), 0);
       }},
      {"a linked reflection file and a failing run", always,
       [] {
         linked();
         std::string ras = readfile("HKLDEMO.RAS");
         // A blank line in histogram 3, after HKLDEMO.S01 is replaced.
         std::size_t at = 0;
         for (int n = 1; n < 6; ++n) at = ras.find('\n', at) + 1;
         ras.replace(at, ras.find('\n', at) - at, std::string(ras.find('\n', at) - at, ' '));
         writefile("HKLDEMO.RAS", ras);
         const Files before = snapshot();
         RunResult r = hklpack();
         EXPECT_EQ(r.status, 2);
         EXPECT_HAS(r.out, " The experiment file HKLDEMO.EXP and its reflection files are put back as they were before "
                           "this run\n");
         EXPECT_TRUE(islink("HKLDEMO.S01"));
         EXPECT_EQ(readfile("data/S01.real"), OLD);
         EXPECT_EQ(snapshot(), before);
         EXPECT_EQ(ownleft(), "");
       }},
      {"a linked reflection file killed at each rename", always,
       [] {
         // The files as a whole run leaves them.
         linked();
         ASSERT_EQ(hklpack().status, 0);
         const std::string packed = readfile("data/S01.real");
         Files whole;
         for (const char* f : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) whole[f] = readfile(f);
         int old = 0, fresh = 0;
         for (int n = 1; n <= 4; ++n)
           for (bool after : {false, true}) {
             SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " rename " + std::to_string(n));
             for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
             linked();
             const Files before = snapshot();
             ASSERT_EQ(hklpack(killatenv("rename", n, after)).status, 128 + SIGKILL);
             RunResult r = nextrun();
             EXPECT_EQ(count(r.out, "*** WARNING - A run on HKLDEMO.EXP"), 1u) << tail(r.out);
             EXPECT_TRUE(islink("HKLDEMO.S01"));
             const std::string s01 = readfile("data/S01.real");
             EXPECT_TRUE(s01 == OLD || s01 == packed);
             if (s01 == OLD) {
               ++old;
               EXPECT_EQ(snapshot(), before);
             } else {
               ++fresh;
               for (const char* f : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) EXPECT_EQ(readfile(f), whole.at(f)) << f;
             }
             EXPECT_EQ(ownleft(), "");
           }
         EXPECT_EQ(old, 7);
         EXPECT_EQ(fresh, 1);
       }},
      {"a leftover with the run's own number in a new process namespace",
       [] {
         RunResult r = run("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", "/bin/sh", "-c", "test $$ = 1"}, "");
         return r.status == 0 ? std::string()
                              : "no process namespace can be made here (unshare status " + std::to_string(r.status) + ": " +
                                    rtrim(r.err.substr(0, r.err.find('\n'))) + ")";
       },
       [] {
         copyexamples();
         writefile("HKLDEMO.S01.tmp-1", "left by a run that was process 1");
         writefile("HKLDEMO.EXP.before.tmp-1", "left by a run that was process 1");
         RunResult r = run("/usr/bin/unshare", {"--pid", "--fork", "--mount-proc", program("HKLPACK"), "HKLDEMO"}, "");
         EXPECT_EQ(r.status, 0) << tail(r.out);
         EXPECT_HASNOT(r.out, "File exists");
         EXPECT_EQ(readfile("HKLDEMO.S01").size() % 144, 0u);
         EXPECT_GT(readfile("HKLDEMO.S01").size(), 0u);
         EXPECT_EQ(ownleft(), "");
       }},
      {"hang-ups at moments all through DIFCON's data step", always,
       [] {
         // Histogram 2 of FOO replaced from a CAD-4 file of many reflections, no plots; the answers
         // up to the attenuator question, the first inside the data step, and the rest.
         static const std::string TOATTN = "\nY\ncad4.dat\ny\nX\n";
         auto setup = [] {
           replacesetup("Hung up");
           Cad4Options o;
           o.ndata = 3000;
           o.tstep = 5;
           writecad4("cad4.dat", cad4gen(o));
           writefile("CAD4.PRM", example("CAD4.PRM"));
           writefile("answers", TOATTN + "/\n\n/\n\nN\n\n\nN\n\n");
         };
         setup();
         std::chrono::microseconds step{};
         // The whole run first, never hung up, for the new file and the length of the step.
         ASSERT_EQ(hungupafter(std::chrono::hours(24), &step), 0);
         const std::string news02 = readfile("FOO.S02");
         int hungup = 0;
         for (int i = 0; i < 24; ++i) {
           SCOPED_TRACE("hung up after " + std::to_string(i) + "/24 of the data step");
           setup();
           // The first hang-up comes as the step begins, the answers from the attenuator question
           // on held back until then: it surely finds the run inside its step.
           const int status = hungupafter(step * i / 24, nullptr, i == 0 ? TOATTN.size() : std::string::npos);
           if (i == 0) {
             EXPECT_EQ(status, 1);
             EXPECT_EQ(readfile("FOO.S02"), OLDS02);
           }
           hungup += status == 1;
           // A hang-up before the program has started (a loaded machine) ends it as it was.
           if (status == 128 + SIGHUP) EXPECT_EQ(readfile("FOO.S02"), OLDS02);
           else EXPECT_TRUE(status == 0 || status == 1) << status;
           // Every end leaves the old file or the new one, and nothing of the run's own.
           EXPECT_EQ(tempfiles(), "");
           EXPECT_EQ(keptfiles(), "");
           const std::string s02 = readfile("FOO.S02");
           EXPECT_TRUE(s02 == OLDS02 || s02 == news02);
         }
         EXPECT_GT(hungup, 0);
       }},
      {"the put-back line after an interrupt", always,
       [] {
         replacesetup("Interrupted");
         Cad4Options o;
         o.ndata = 50;
         writecad4("cad4.dat", cad4gen(o));
         writefile("CAD4.PRM", example("CAD4.PRM"));
         Child d(program("DIFCON"), {"FOO"});
         d.send("\nY\ncad4.dat\ny\nX\n");
         const std::string prompt = "Enter ATNCOF(1) >";
         ASSERT_TRUE(d.waitfor(prompt)) << tail(d.out);
         while (!d.reading()) d.pump(20);
         EXPECT_EQ(d.stopby(SIGINT), 1);
         // All it printed before it ended.
         while (!d.ended()) d.pump(200);
         // The terminal stands after the echoed ^C, in the line of the question.
         const std::string line = " The experiment file FOO.EXP and the reflection files of histogram 2 are put back as they "
                                  "were before the CAD-4 file was read\n";
         const std::size_t at = d.out.find(line);
         ASSERT_NE(at, std::string::npos) << tail(d.out);
         EXPECT_EQ(d.out.substr(0, at).rfind(prompt), at - prompt.size() - (d.out[at - 2] == ' ' ? 2 : 1)) << tail(d.out);
         EXPECT_EQ(d.out[at - 1], '\n');
         EXPECT_EQ(readfile("FOO.S02"), OLDS02);
         EXPECT_EQ(ownleft(), "");
       }},
  };
  return table;
}

class SafetyNet : public ::testing::TestWithParam<std::size_t> {};

TEST_P(SafetyNet, HarmsNothing) {
  const Scenario& s = scenarios()[GetParam()];
  if (const std::string why = s.cannot(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir("safetynet");
  s.body();
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SafetyNet, ::testing::Range<std::size_t>(0, 8),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           std::string n;
                           for (char c : std::string(scenarios()[i.param].what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
}  // namespace kvel::test
