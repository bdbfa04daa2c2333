// The safety net of the data step never harms: a file under the name of a before-image that
// no run of this experiment provably left (another experiment's, a user's copy, another
// user's) is neither taken nor removed; a reflection file that is a link is kept and put back
// where it leads, by the run and by the next run after a kill at any rename; a leftover with
// the run's own process number does not block it; the put-back line after an interrupt
// stands on a line of its own. Without hard links and no-replace renames the runs work and
// recover alike; a second hard link, a tree moved or copied after a kill, an image moved away
// and another user's record end old or new, or stop with 2 having changed nothing; an
// experiment file given a new file number after a kill is told by its records.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

const std::string NOTHING = "; nothing is changed, and it is left as it is";

// The environment additions that run a program on a file system without hard links and
// without no-replace renames, whatever mode the test runs in.
std::vector<std::string> poorenv() {
  const std::string bin = program("HKLPACK");
  // A sanitizer build's programs start with a preload only when told not to check its order.
  const char* asan = std::getenv("ASAN_OPTIONS");
  return {"LD_PRELOAD=" + bin.substr(0, bin.rfind('/')) + "/../lib/poorfs.so",
          "ASAN_OPTIONS=" + (asan && *asan ? std::string(asan) + ":" : std::string()) + "verify_asan_link_order=0"};
}

// The env additions A and B together (two preloads joined).
std::vector<std::string> both(std::vector<std::string> a, const std::vector<std::string>& b) {
  for (const std::string& e : b) {
    auto same = std::find_if(a.begin(), a.end(), [&](const std::string& x) { return x.compare(0, x.find('=') + 1, e.substr(0, e.find('=') + 1)) == 0; });
    if (same == a.end()) a.push_back(e);
    else *same += ":" + e.substr(e.find('=') + 1);
  }
  return a;
}

// Removes everything in the current folder.
void clear() {
  for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
}

// How many calls of CALL a whole run of HKLPACK makes after SETUP, with ENV.
int calls(const std::function<void()>& setup, const std::string& call, const std::vector<std::string>& env = {}) {
  clear();
  setup();
  const std::string count = std::filesystem::current_path().string() + "/count.calls";
  RunResult r = hklpack(both(killatenv(call, 0, false, count), env));
  EXPECT_EQ(r.status, 0) << tail(r.out);
  const int n = std::atoi(readfile(count).c_str());
  std::filesystem::remove(count);
  return n;
}

// Runs HKLPACK after SETUP killed at each rename, renameat2, link and unlink it makes (before and
// after the call), and CHECK after each kill, given what was killed and the folder before.
void killedeverywhere(const std::function<void()>& setup, const std::function<void(const Files&)>& check,
                      const std::vector<std::string>& env = {}) {
  for (const char* call : {"rename", "renameat2", "link", "unlink"}) {
    const int n = calls(setup, call, env);
    for (int i = 1; i <= n; ++i)
      for (bool after : {false, true}) {
        SCOPED_TRACE(std::string("killed ") + (after ? "after " : "before ") + call + " " + std::to_string(i));
        clear();
        setup();
        const Files before = snapshot();
        ASSERT_EQ(hklpack(both(killatenv(call, i, after), env)).status, 128 + SIGKILL);
        check(before);
      }
  }
}

// The reflection files of HKLDEMO as a whole run on the example leaves them.
Files packed() {
  static const Files p = [] {
    ScratchDir d("packed");
    copyexamples();
    EXPECT_EQ(hklpack().status, 0);
    Files f;
    for (const char* n : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) f[n] = readfile(n);
    return f;
  }();
  return p;
}

// Whether the reflection files are all as in OLD (the folder before the run) or all as a whole
// run leaves them.
std::string oldornew(const Files& old) {
  const Files fresh = packed();
  bool isold = true, isnew = true;
  for (const auto& [n, bytes] : fresh) {
    const bool there = exists(n);
    const std::string now = there ? readfile(n) : "";
    isold = isold && (old.count(n) ? there && now == old.at(n) : !there);
    isnew = isnew && there && now == bytes;
  }
  isold = isold && readfile("HKLDEMO.EXP") == old.at("HKLDEMO.EXP");
  return isold ? "old" : isnew ? "new" : "mixed";
}

// A file of another experiment's or of a user's under a before-image's name: the run stops at
// its start, naming it and why, with every file as it was.
void refused(const std::string& said) {
  const Files before = snapshot();
  RunResult r = hklpack();
  EXPECT_EQ(r.status, 2) << tail(r.out);
  EXPECT_HAS(r.out, said);
  EXPECT_HASNOT(r.out, "WARNING");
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

// The answers of the example's DIFCON run again: the last instrument file, histogram 1
// replaced, the phase editor left, then the example's answers from there on.
std::string difconagain() {
  const std::string ans = example("CAD4DEMO.ANS");
  const std::size_t x = ans.find("\nX ");
  return "\n\nX\n" + ans.substr(ans.find('\n', x + 1) + 1);
}

// The example's DIFCON run, then its HKLPACK run: the folder a repeat of either starts from.
void examplesrun() {
  copyexamples();
  ASSERT_EQ(run(program("DIFCON"), {"CAD4DEMO"}, example("CAD4DEMO.ANS")).status, 0);
  ASSERT_EQ(hklpack().status, 0);
}

// The names of the files that differ between A and B ("" when none do).
std::string differing(const Files& a, const Files& b) {
  std::string d;
  for (const auto& [n, bytes] : a)
    if (!b.count(n) || b.at(n) != bytes) d += n + " ";
  for (const auto& [n, bytes] : b)
    if (!a.count(n)) d += n + " ";
  return d;
}

// PROG run on STEM with ANSWERS after SETUP, killed before its last rename: the commit of its
// step, once the experiment file is written. That file is then given a new file number with
// the same bytes (a copy renamed over it), as a remount does. The folder as the step found
// it: as before the run, the experiment file as its image holds it (what the dialogue wrote
// before the step stays), the plot the run made left out.
Files killedrenumbered(const std::function<void()>& setup, const std::string& prog, const std::string& stem,
                       const std::string& answers) {
  setup();
  const std::string count = std::filesystem::current_path().string() + "/count.calls";
  EXPECT_EQ(run(program(prog), {stem}, answers, killatenv("rename", 0, false, count)).status, 0);
  const int n = std::atoi(readfile(count).c_str());
  clear();
  setup();
  const Files before = snapshot();
  const std::string exp = stem + ".EXP";
  EXPECT_EQ(run(program(prog), {stem}, answers, killatenv("rename", n)).status, 128 + SIGKILL);
  EXPECT_NE(readfile(exp), readfile(exp + ".before"));
  Files found = before;
  found[exp] = readfile(exp + ".before");
  std::erase_if(found, [](const auto& f) { return f.first.ends_with(".PS"); });
  struct stat was, now;
  EXPECT_EQ(::stat(exp.c_str(), &was), 0);
  std::filesystem::copy_file(exp, exp + ".new");
  EXPECT_EQ(std::rename((exp + ".new").c_str(), exp.c_str()), 0);
  EXPECT_EQ(::stat(exp.c_str(), &now), 0);
  EXPECT_NE(now.st_ino, was.st_ino);
  return found;
}

struct Scenario {
  const char* what;
  std::function<std::string()> cannot;  // why the scenario cannot be tried here ("" when it can)
  std::function<void()> body;
};

// The examples as user 65534's, in a folder "shared" that everyone may write (sticky), made
// the current folder.
void sharedexamples() {
  ASSERT_EQ(::chmod(".", 0755), 0);
  std::filesystem::create_directory("shared");
  ASSERT_EQ(::chmod("shared", 01777), 0);
  ASSERT_EQ(::chdir("shared"), 0);
  copyexamples();
  for (const auto& e : std::filesystem::directory_iterator("."))
    ASSERT_EQ(::chown(e.path().c_str(), 65534, 65534), 0);
}

std::string always() { return ""; }

const std::vector<Scenario>& scenarios() {
  static const std::vector<Scenario> table = {
      {"another experiment's image and record", always,
       [] {
         // A run on an experiment of the same name elsewhere, killed inside its step (before
         // the rename of its second new reflection file).
         const int n = calls(copyexamples, "rename") - 2;
         clear();
         std::filesystem::create_directory("other");
         ASSERT_EQ(::chdir("other"), 0);
         copyexamples();
         std::string exp = readfile("HKLDEMO.EXP");
         exp.replace(exp.find("      DESCR ") + 14, 18, "Another experiment");
         writefile("HKLDEMO.EXP", exp);
         EXPECT_EQ(hklpack(killatenv("rename", n)).status, 128 + SIGKILL);
         ASSERT_EQ(::chdir(".."), 0);
         copyexamples();
         for (const char* f : {"HKLDEMO.EXP.before", "HKLDEMO.EXP.step"})
           std::filesystem::copy_file(std::string("other/") + f, f);
         refused(" *** ERROR - A run on HKLDEMO.EXP did not finish, and HKLDEMO.EXP cannot be put back as it was "
                 "before it: HKLDEMO.EXP is not as it was before the run, and it cannot be told that it is the file the "
                 "run changed (it was moved, copied or replaced since); HKLDEMO.EXP.before holds HKLDEMO.EXP as it was "
                 "before it; nothing is changed\n");
       }},
      {"the experiment file renumbered after a kill inside the step", always,
       [] {
         // The example's HKLPACK run, and DIFCON repeating the example: the next run tells the
         // experiment file by its records and puts everything back.
         struct Case {
           std::function<void()> setup;
           const char* prog;
           const char* stem;
           std::string answers;
           std::string said;
         };
         const std::vector<Case> cases = {
             {copyexamples, "HKLPACK", "HKLDEMO", "",
              " *** WARNING - A run on HKLDEMO.EXP did not finish: HKLDEMO.EXP is put back as it was before it changed "
              "it, and HKLDEMO.S01, HKLDEMO.S03 and HKLDEMO.M04, which it made, are removed\n"},
             // Its new reflection files are as the old: only the experiment file differs.
             {examplesrun, "DIFCON", "CAD4DEMO", difconagain(),
              " *** WARNING - A run on CAD4DEMO.EXP did not finish: CAD4DEMO.EXP is put back as it was before it "
              "changed it\n"},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(c.prog);
           clear();
           const Files before = killedrenumbered(c.setup, c.prog, c.stem, c.answers);
           // The next run, HKLPACK without its list: the repair, then the missing list.
           std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
           RunResult r = run(program("HKLPACK"), {c.stem}, "");
           std::rename("HKLDEMO.RAS.away", "HKLDEMO.RAS");
           EXPECT_EQ(r.status, 2);
           EXPECT_EQ(r.out.substr(0, c.said.size()), c.said) << tail(r.out);
           EXPECT_EQ(count(r.out, "*** WARNING - A run on"), 1u);
           Files after = snapshot();
           std::erase_if(after, [](const auto& f) { return f.first.ends_with(".PS"); });
           EXPECT_EQ(differing(after, before), "");
           EXPECT_EQ(ownleft(), "");
         }
       }},
      {"the experiment file renumbered and changed by hand after a kill inside the step", always,
       [] {
         // Its title rewritten: a record the step did not write, so it is not the file the step changed.
         killedrenumbered(copyexamples, "HKLPACK", "HKLDEMO", "");
         std::string exp = readfile("HKLDEMO.EXP");
         exp.replace(exp.find("      DESCR ") + 14, 18, "Retitled by a user");
         writefile("HKLDEMO.EXP", exp);
         refused(" *** ERROR - A run on HKLDEMO.EXP did not finish, and HKLDEMO.EXP cannot be put back as it was "
                 "before it: HKLDEMO.EXP is not as it was before the run, and it cannot be told that it is the file the "
                 "run changed (it was moved, copied or replaced since); HKLDEMO.EXP.before holds HKLDEMO.EXP as it was "
                 "before it; nothing is changed\n");
       }},
      {"a user's older copy named .before", always,
       [] {
         // Copied before the runs since.
         copyexamples();
         const std::string older = readfile("HKLDEMO.EXP");
         ASSERT_EQ(hklpack().status, 0);
         writefile("HKLDEMO.EXP.before", older);
         refused(" *** ERROR - HKLDEMO.EXP.before is not taken as the copy an unfinished run kept of HKLDEMO.EXP: no "
                 "record of such a run (HKLDEMO.EXP.step) is beside it" + NOTHING + ": give it another name to run on "
                 "HKLDEMO.EXP\n");
       }},
      {"another user's file in a sticky folder",
       [] {
         if (::geteuid() != 0) return std::string("a file of another user can be planted only by root");
         return whynopermissions();
       },
       [] {
         // The experiment is user 65534's, in a folder everyone may write; root planted the file.
         ASSERT_NO_FATAL_FAILURE(sharedexamples());
         writefile("HKLDEMO.EXP.before", "planted by another user\n");
         writefile("HKLDEMO.EXP.step", "planted by another user\n");
         const Files before = snapshot();
         RunResult r = runrestricted(program("HKLPACK"), {"HKLDEMO"}, "");
         EXPECT_EQ(r.status, 2) << tail(r.out);
         EXPECT_HAS(r.out, " *** ERROR - HKLDEMO.EXP.step belongs to user root (uid 0), not to the user of this run: "
                           "when it is the record of a run of that user's on HKLDEMO.EXP that did not finish, that "
                           "user's next run of DIFCON or HKLPACK on it finishes the repair; nothing is changed\n");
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
         const int renames = calls(linked, "rename");
         for (int n = 1; n <= renames; ++n)
           for (bool after : {false, true}) {
             SCOPED_TRACE("killed " + std::string(after ? "after" : "before") + " rename " + std::to_string(n));
             clear();
             linked();
             const Files before = snapshot();
             ASSERT_EQ(hklpack(killatenv("rename", n, after)).status, 128 + SIGKILL);
             RunResult r = nextrun();
             EXPECT_LE(count(r.out, "*** WARNING - A run on HKLDEMO.EXP"), 1u) << tail(r.out);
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
         EXPECT_GT(old, 0);
         EXPECT_GT(fresh, 0);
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
      {"a file system without hard links or no-replace renames, killed at each call", always,
       [] {
         // The example twice and a replacing DIFCON run twice: each ends 0 and leaves nothing of its own.
         copyexamples();
         for (int i = 0; i < 2; ++i) {
           RunResult r = hklpack(poorenv());
           EXPECT_EQ(r.status, 0) << tail(r.out);
           EXPECT_HASNOT(r.out, "ERROR");
         }
         EXPECT_EQ(packed().at("HKLDEMO.S01"), readfile("HKLDEMO.S01"));
         EXPECT_EQ(ownleft(), "");
         replacesetup("Poor");
         Cad4Options o;
         o.ndata = 60;
         writecad4("cad4.dat", cad4gen(o));
         writefile("CAD4.PRM", example("CAD4.PRM"));
         for (int i = 0; i < 2; ++i) {
           RunResult r = run(program("DIFCON"), {"FOO"}, "\nY\ncad4.dat\ny\nX\n/\n\n/\n\nN\n\n\nN\n\n", poorenv());
           EXPECT_EQ(r.status, 0) << tail(r.out);
           EXPECT_EQ(readfile("FOO.S02").size(), 144u * 60);
         }
         EXPECT_EQ(ownleft(), "");
         // A kill at every call of a repeat run that changes a name: the next run leaves old or new.
         ASSERT_EQ(hklpack(poorenv()).status, 0);
         const Files done = snapshot();
         killedeverywhere(
             [&] {
               for (const auto& [n, bytes] : done) writefile(n, bytes);
             },
             [](const Files& before) {
               RunResult r = nextrun();
               EXPECT_LE(count(r.out, "*** WARNING - A run on HKLDEMO.EXP"), 1u) << tail(r.out);
               EXPECT_NE(oldornew(before), "mixed") << tail(r.out);
               EXPECT_EQ(ownleft(), "");
             },
             poorenv());
       }},
      {"a reflection file with a second hard link elsewhere, killed at each rename", always,
       [] {
         // The second name keeps the old file; the folder ends old or new.
         auto setup = [] {
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
           std::filesystem::create_directory("other");
           std::filesystem::create_hard_link("HKLDEMO.S01", "other/S01.copy");
         };
         const int renames = calls(setup, "rename");
         for (int n = 1; n <= renames; ++n) {
           SCOPED_TRACE("killed after rename " + std::to_string(n));
           clear();
           setup();
           Files before = snapshot();
           ASSERT_EQ(hklpack(killatenv("rename", n, true)).status, 128 + SIGKILL);
           RunResult r = nextrun();
           EXPECT_LE(count(r.out, "*** WARNING - A run on HKLDEMO.EXP"), 1u) << tail(r.out);
           EXPECT_NE(oldornew(before), "mixed") << tail(r.out);
           EXPECT_EQ(readfile("other/S01.copy"), OLD);
           EXPECT_EQ(ownleft(), "");
         }
       }},
      {"a tree moved after a kill, its reflection file a relative link", always,
       [] {
         // top/proj/HKLDEMO.S01 -> ../data/S01.real; top is renamed top2 before the next run.
         auto setup = [] {
           std::filesystem::create_directories("top/proj");
           std::filesystem::create_directories("top/data");
           writefile("top/data/S01.real", OLD);
           ASSERT_EQ(::chdir("top/proj"), 0);
           copyexamples();
           ASSERT_EQ(::symlink("../data/S01.real", "HKLDEMO.S01"), 0);
         };
         const std::string home = std::filesystem::current_path().string();
         int old = 0, fresh = 0;
         for (int n = 1; n <= 3; ++n) {
           SCOPED_TRACE("killed after rename " + std::to_string(n));
           ASSERT_EQ(::chdir(home.c_str()), 0);
           clear();
           setup();
           ASSERT_EQ(hklpack(killatenv("rename", n, true)).status, 128 + SIGKILL);
           ASSERT_EQ(::chdir(home.c_str()), 0);
           std::filesystem::rename("top", "top2");
           ASSERT_EQ(::chdir("top2/proj"), 0);
           RunResult r = nextrun();
           EXPECT_EQ(count(r.out, "*** WARNING - A run on HKLDEMO.EXP"), 1u) << tail(r.out);
           EXPECT_TRUE(islink("HKLDEMO.S01"));
           const std::string s01 = readfile("../data/S01.real");
           EXPECT_TRUE(s01 == OLD || s01 == packed().at("HKLDEMO.S01"));
           (s01 == OLD ? old : fresh)++;
           EXPECT_FALSE(exists("../data/S01.real.before"));
           EXPECT_EQ(keptfiles() + tempfiles(), "");
         }
         ASSERT_EQ(::chdir(home.c_str()), 0);
         EXPECT_GT(old, 0);
       }},
      {"the image moved away after a kill inside the step", always,
       [] {
         // The user moves HKLDEMO.EXP.before away: the next run ends old, or stops with 2 having
         // removed nothing, naming the files.
         auto setup = [] {
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
         };
         const int renames = calls(setup, "rename");
         int stopped = 0, ended = 0;
         for (int n = 1; n <= renames; ++n) {
           SCOPED_TRACE("killed after rename " + std::to_string(n));
           clear();
           setup();
           const Files before = snapshot();
           ASSERT_EQ(hklpack(killatenv("rename", n, true)).status, 128 + SIGKILL);
           if (exists("HKLDEMO.EXP.before")) std::filesystem::rename("HKLDEMO.EXP.before", "moved.away");
           const Files left = snapshot();
           std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
           RunResult r = hklpack();
           std::rename("HKLDEMO.RAS.away", "HKLDEMO.RAS");
           if (r.out.find(" *** ERROR - A run on HKLDEMO.EXP did not finish") != std::string::npos) {
             ++stopped;
             EXPECT_EQ(r.status, 2);
             EXPECT_HAS(r.out, "; nothing is changed\n");
             EXPECT_EQ(snapshot(), left);
           } else {
             ++ended;
             EXPECT_HAS(r.out, " *** ERROR - Reflection list HKLDEMO.RAS cannot be opened");
             EXPECT_NE(oldornew(before), "mixed") << tail(r.out);
             EXPECT_EQ(keptfiles(), "");
           }
         }
         EXPECT_GT(ended, 0);
         testing::Test::RecordProperty("stopped", stopped);
       }},
      {"another user's unfinished step",
       [] {
         if (::geteuid() != 0) return std::string("a run of another user can be made only by root");
         return whynopermissions();
       },
       [] {
         // User 65534's run killed inside its step in a folder everyone may write; root's run
         // names that user and changes nothing; that user's next run does the repair.
         ASSERT_NO_FATAL_FAILURE(sharedexamples());
         const Files before = snapshot();
         RunResult k = runrestricted(program("HKLPACK"), {"HKLDEMO"}, "", killatenv("rename", 3, true));
         ASSERT_EQ(k.status, 128 + SIGKILL) << tail(k.out);
         std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
         const Files left = snapshot();
         RunResult r = hklpack();
         EXPECT_EQ(r.status, 2);
         EXPECT_HAS(r.out, " *** ERROR - HKLDEMO.EXP.step belongs to user nobody (uid 65534), not to the user of this "
                           "run: when it is the record of a run of that user's on HKLDEMO.EXP that did not finish, that "
                           "user's next run of DIFCON or HKLPACK on it finishes the repair; nothing is changed\n");
         EXPECT_EQ(snapshot(), left);
         r = runrestricted(program("HKLPACK"), {"HKLDEMO"}, "");
         std::rename("HKLDEMO.RAS.away", "HKLDEMO.RAS");
         EXPECT_HAS(r.out, " *** WARNING - A run on HKLDEMO.EXP did not finish: ");
         EXPECT_EQ(snapshot(), before);
         ASSERT_EQ(::chdir(".."), 0);
       }},
      {"leftover temporaries kept when the run changes nothing", always,
       [] {
         // A user's copy under the image's name stops the run; the leftovers stay, so that
         // "nothing is changed" is true.
         copyexamples();
         writefile("HKLDEMO.EXP.before", "a user's copy");
         writefile("HKLDEMO.S01.tmp-999999", "left by a killed run");
         refused(" is not taken as the copy an unfinished run kept of HKLDEMO.EXP");
       }},
      {"a file the run made is said removed, not put back, killed at each call", always,
       [] {
         int made = 0;
         killedeverywhere(copyexamples, [&](const Files& before) {
           RunResult r = nextrun();
           EXPECT_NE(oldornew(before), "mixed") << tail(r.out);
           for (const char* f : {"HKLDEMO.S03", "HKLDEMO.M04"}) {
             const std::size_t at = r.out.find(f);
             if (at == std::string::npos) continue;
             const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
             EXPECT_HASNOT(line, "put back");
             if (r.out.find("did not finish") != std::string::npos) {
               EXPECT_HAS(line, "which it made");
               ++made;
             }
           }
           EXPECT_EQ(ownleft(), "");
         });
         EXPECT_GT(made, 0);
       }},
      {"a copy of a killed folder recovers in one run", always,
       [] {
         // cp -r of the folder after a kill at each rename: the copy's first run ends old or new,
         // or stops with 2 once, naming the files and changing nothing.
         const std::string home = std::filesystem::current_path().string();
         int recovered = 0;
         for (int n = 1; n <= 6; ++n) {
           SCOPED_TRACE("killed after rename " + std::to_string(n));
           ASSERT_EQ(::chdir(home.c_str()), 0);
           clear();
           std::filesystem::create_directory("a");
           ASSERT_EQ(::chdir("a"), 0);
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
           const Files before = snapshot();
           if (hklpack(killatenv("rename", n, true)).status != 128 + SIGKILL) continue;
           ASSERT_EQ(::chdir(home.c_str()), 0);
           std::filesystem::copy("a", "b", std::filesystem::copy_options::recursive);
           ASSERT_EQ(::chdir("b"), 0);
           const Files left = snapshot();
           std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
           RunResult r = hklpack();
           std::rename("HKLDEMO.RAS.away", "HKLDEMO.RAS");
           EXPECT_LE(count(r.out, "*** "), 2u) << tail(r.out);
           if (r.out.find(" *** ERROR - A run on HKLDEMO.EXP") != std::string::npos) {
             EXPECT_EQ(r.status, 2);
             EXPECT_EQ(snapshot(), left);
           } else {
             ++recovered;
             EXPECT_HAS(r.out, " *** ERROR - Reflection list HKLDEMO.RAS cannot be opened");
             EXPECT_NE(oldornew(before), "mixed") << tail(r.out);
             EXPECT_EQ(keptfiles() + tempfiles(), "");
           }
         }
         ASSERT_EQ(::chdir(home.c_str()), 0);
         EXPECT_GT(recovered, 0);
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

INSTANTIATE_TEST_SUITE_P(Scenarios, SafetyNet, ::testing::Range<std::size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           std::string n;
                           for (char c : std::string(scenarios()[i.param].what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
}  // namespace kvel::test
