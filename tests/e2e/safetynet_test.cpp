// The safety net of the data step never harms: a file under the name of a step's file that no
// record of a run stands beside (another experiment's, a user's copy) stops the run before its
// first question with nothing changed, unless it only repeats the file it stands for; a version
// of a file the record does not prove (changed by hand or by a run through another link after
// a kill) is never overwritten; a reflection file that is a link is kept and put back where it
// leads, by the run and by the next run after a kill at any rename; a leftover with the run's
// own process number does not block it; the put-back line after an interrupt stands on a line
// of its own. Without hard links and no-replace renames the runs work and recover alike; a
// second hard link, a tree moved or copied after a kill, a work copy moved away and another
// user's record end old or new, or stop with 2 having changed nothing; files given new file
// numbers after a kill (a remount) are told by their content; an I/O error is said as one.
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
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include "runtime/fsys.hpp"
#include "store/datastep.hpp"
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

// Where HKLPACK after SETUP is killed to try its step at each rename (before and after it) and
// just after its COMMIT line (the last line written to its record): the call, its number and
// whether after it.
std::vector<std::tuple<std::string, int, bool>> stepkills(const std::function<void()>& setup) {
  std::vector<std::tuple<std::string, int, bool>> kills;
  for (int n = 1, renames = calls(setup, "rename"); n <= renames; ++n)
    for (bool after : {false, true}) kills.emplace_back("rename", n, after);
  const std::string record = "write:HKLDEMO.EXP" + std::string(STEPRECORD);
  kills.emplace_back(record, calls(setup, record), true);
  return kills;
}

// Runs HKLPACK after SETUP killed at each rename, renameat2, link and unlink it makes, each line
// it writes to its record and each write in place into the experiment file (the commit's
// copy-back among them), before and after the call, and CHECK after each kill, given what was
// killed and the folder before.
void killedeverywhere(const std::function<void()>& setup, const std::function<void(const Files&)>& check,
                      const std::vector<std::string>& env = {}) {
  const std::string record = "write:HKLDEMO.EXP" + std::string(STEPRECORD);
  for (const std::string call : {"rename", "renameat2", "link", "unlink", record.c_str(), "pwrite:HKLDEMO.EXP"}) {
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
// AFTER the begin of its data step (seen as the record of its step appears), unless it has ended by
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
    if (::access(("FOO.EXP" + std::string(STEPRECORD)).c_str(), F_OK) == 0) {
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

// Whether NAME is a reflection file's (NAME.Shh or NAME.Mhh).
bool reflectionfile(const std::string& n) {
  const std::size_t k = n.size();
  return k > 4 && n[k - 4] == '.' && (n[k - 3] == 'S' || n[k - 3] == 'M') && std::isdigit(static_cast<unsigned char>(n[k - 2])) &&
         std::isdigit(static_cast<unsigned char>(n[k - 1]));
}

// Whether NAME is one of a data step's files or a temporary file.
bool stepfile(const std::string& n) {
  for (std::string_view end : {STEPRECORD, WORKCOPY, KEPTCOPY})
    if (n.ends_with(end)) return true;
  return n.find(TEMPMARK) != std::string::npos;
}

// PROG run on STEM with ANSWERS after SETUP, killed inside its data step: with FROMEND 0 just
// after its COMMIT line (the copy-back into the experiment file not begun), else before its
// FROMEND-th rename from the end (with 1, its last new reflection file not yet in place).
// What the next run must leave: with 0 the folder as the step would have left it (the
// experiment file as its work copy holds it), else as the step found it (the experiment file
// as it is, as the step never writes it, and the reflection files as before the run); the
// step's files, temporaries and plots left out.
Files killedinstep(const std::function<void()>& setup, const std::string& prog, const std::string& stem,
                   const std::string& answers, int fromend) {
  setup();
  const std::string exp = stem + ".EXP";
  // FROMEND 0: just after the COMMIT line, the last line written to the record; else before
  // the FROMEND-th rename from the end (a new reflection file's).
  const std::string call = fromend == 0 ? "write:" + exp + std::string(STEPRECORD) : "rename";
  const std::string count = std::filesystem::current_path().string() + "/count.calls";
  EXPECT_EQ(run(program(prog), {stem}, answers, killatenv(call, 0, false, count)).status, 0);
  const int n = std::atoi(readfile(count).c_str());
  clear();
  setup();
  const Files before = snapshot();
  EXPECT_EQ(run(program(prog), {stem}, answers, killatenv(call, fromend == 0 ? n : n + 1 - fromend, fromend == 0)).status,
            128 + SIGKILL);
  EXPECT_TRUE(exists(exp + std::string(STEPRECORD)));
  Files want = snapshot();
  if (fromend == 0) {
    EXPECT_NE(readfile(exp), readfile(exp + std::string(WORKCOPY)));
    want[exp] = readfile(exp + std::string(WORKCOPY));
  } else {
    std::erase_if(want, [&](const auto& f) { return reflectionfile(f.first) && !before.count(f.first); });
    for (const auto& [name, bytes] : before)
      if (reflectionfile(name)) want[name] = bytes;
  }
  std::erase_if(want, [](const auto& f) { return f.first.ends_with(".PS") || stepfile(f.first); });
  return want;
}

// Gives every plain file of the current folder a new file number with the same bytes (a copy
// renamed over it), as a remount of FAT or exFAT does.
void renumber() {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.is_regular_file() && !e.is_symlink()) names.push_back(e.path().filename().string());
  for (const std::string& n : names) {
    struct stat was, now;
    ASSERT_EQ(::stat(n.c_str(), &was), 0);
    std::filesystem::copy_file(n, n + ".renumbered");
    ASSERT_EQ(std::rename((n + ".renumbered").c_str(), n.c_str()), 0);
    ASSERT_EQ(::stat(n.c_str(), &now), 0);
    EXPECT_NE(now.st_ino, was.st_ino) << n;
  }
}

// Writes TEXT at byte AT of the file NAME in place (as dd conv=notrunc does): its file number
// and size stay.
void inplace(const std::string& name, long at, const std::string& text) {
  const int fd = ::open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, text.data(), text.size(), at), static_cast<ssize_t>(text.size()));
  ::close(fd);
}

// The example's title record rewritten in place in the experiment file NAME.
void retitle(const std::string& name, const std::string& title) {
  const std::string exp = readfile(name);
  ASSERT_NE(exp.find("      DESCR "), std::string::npos);
  inplace(name, static_cast<long>(exp.find("      DESCR ") + 14), title);
}

// Why strace cannot inject errors into a program here ("" when it can).
std::string whynostrace() {
  const std::string strace = "/usr/bin/strace";
  if (::access(strace.c_str(), X_OK) != 0) return "strace is not installed";
  RunResult r = run(strace, {"-f", "-o", "/dev/null", "-e", "inject=getpid:error=EIO", "/bin/true"}, "");
  return r.status == 0 ? "" : "strace cannot inject errors here: " + r.err;
}

// HKLPACK run on HKLDEMO with each call of CALLS (a comma list) that reaches the file FILE
// failing with EIO, by strace's fault injection.
RunResult eio(const std::string& calls, const std::string& file) {
  return run("/usr/bin/strace", {"-f", "-o", "/dev/null", "-P", file, "-e", "trace=" + calls, "-e",
                                 "inject=" + calls + ":error=EIO", program("HKLPACK"), "HKLDEMO"},
             "");
}

// Runs PROG with ARGS as user 1000 (through setpriv, as root).
RunResult runas1000(const std::string& prog, const std::vector<std::string>& args, std::string_view input) {
  std::vector<std::string> a = {"--reuid=1000", "--regid=1000", "--clear-groups", program(prog)};
  a.insert(a.end(), args.begin(), args.end());
  return run("/usr/bin/setpriv", a, input);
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
      {"another experiment's kept copies and work copy without a record", always,
       [] {
         // A run on an experiment of the same name elsewhere, its old HKLDEMO.S01 kept, killed
         // inside its step (before the rename of its second new reflection file): its kept copy
         // and work copy, without its record, beside this experiment.
         auto other = [] {
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
         };
         const int n = calls(other, "rename") - 1;
         clear();
         std::filesystem::create_directory("other");
         ASSERT_EQ(::chdir("other"), 0);
         other();
         retitle("HKLDEMO.EXP", "Another experiment");
         EXPECT_EQ(hklpack(killatenv("rename", n)).status, 128 + SIGKILL);
         ASSERT_EQ(::chdir(".."), 0);
         copyexamples();
         writefile("HKLDEMO.S01", std::string(144, 's'));
         for (std::string f : {"HKLDEMO.S01" + std::string(KEPTCOPY), "HKLDEMO.EXP" + std::string(WORKCOPY)})
           std::filesystem::copy_file("other/" + f, f);
         refused(" *** ERROR - HKLDEMO.EXP.work and HKLDEMO.S01.before are in the way of a run on HKLDEMO.EXP: no "
                 "record of a run (HKLDEMO.EXP.step) is beside them, and they are not copies of the file it stands "
                 "for; nothing is changed: give them another name to run on HKLDEMO.EXP\n");
       }},
      {"files renumbered after a kill inside the step", always,
       [] {
         // The example's HKLPACK run, and DIFCON repeating the example, killed after the
         // COMMIT line or before a new reflection file's rename; every file then given a new number: the
         // next run tells the files by their content and ends new, or old.
         struct Case {
           std::function<void()> setup;
           const char* prog;
           const char* stem;
           std::string answers;
           int fromend;
           std::string said;
         };
         const std::vector<Case> cases = {
             {copyexamples, "HKLPACK", "HKLDEMO", "", 0,
              " *** WARNING - A run on HKLDEMO.EXP had finished changing it: HKLDEMO.EXP is put in place as it left "
              "it, and HKLDEMO.EXP.work and HKLDEMO.EXP.step are removed\n"},
             {copyexamples, "HKLPACK", "HKLDEMO", "", 1,
              " *** WARNING - A run on HKLDEMO.EXP did not finish: HKLDEMO.EXP and its other reflection files are as "
              "they were before it, and HKLDEMO.S01 and HKLDEMO.S03, which it made, are removed\n"},
             // Its new reflection files are as the old: only the experiment file differs.
             {examplesrun, "DIFCON", "CAD4DEMO", difconagain(), 0,
              " *** WARNING - A run on CAD4DEMO.EXP had finished changing it: CAD4DEMO.EXP is put in place as it left "
              "it, and CAD4DEMO.EXP.work, CAD4DEMO.S01.before and CAD4DEMO.EXP.step are removed\n"},
             {examplesrun, "DIFCON", "CAD4DEMO", difconagain(), 1,
              " *** WARNING - A run on CAD4DEMO.EXP did not finish: CAD4DEMO.EXP and its reflection files are as "
              "they were before it\n"},
         };
         for (const Case& c : cases) {
           SCOPED_TRACE(std::string(c.prog) + (c.fromend == 0 ? " after its COMMIT line" : " before a reflection file"));
           clear();
           const Files want = killedinstep(c.setup, c.prog, c.stem, c.answers, c.fromend);
           ASSERT_NO_FATAL_FAILURE(renumber());
           // The next run, HKLPACK without its list: the repair, then the missing list.
           std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
           RunResult r = run(program("HKLPACK"), {c.stem}, "");
           std::rename("HKLDEMO.RAS.away", "HKLDEMO.RAS");
           EXPECT_EQ(r.status, 2);
           EXPECT_EQ(r.out.substr(0, c.said.size()), c.said) << tail(r.out);
           EXPECT_EQ(count(r.out, "*** WARNING - A run on"), 1u);
           Files after = snapshot();
           std::erase_if(after, [](const auto& f) { return f.first.ends_with(".PS"); });
           EXPECT_EQ(differing(after, want), "");
           EXPECT_EQ(ownleft(), "");
         }
       }},
      {"the experiment file renumbered and changed by hand after a kill before the commit's copy-back", always,
       [] {
         // Its title rewritten after the COMMIT line: a version the record does not prove. It
         // stays in place, the run's version is kept beside it under a name the line says, the
         // new reflection files stay; later runs start clean.
         const Files want = killedinstep(copyexamples, "HKLPACK", "HKLDEMO", "", 0);
         ASSERT_NO_FATAL_FAILURE(renumber());
         ASSERT_NO_FATAL_FAILURE(retitle("HKLDEMO.EXP", "Retitled by a user"));
         const std::string retitled = readfile("HKLDEMO.EXP");
         RunResult r = nextrun();
         EXPECT_EQ(r.status, 2);
         const std::string said = " *** WARNING - A run on HKLDEMO.EXP had finished changing it: HKLDEMO.EXP.step "
                                  "is removed; HKLDEMO.EXP was changed since and is left as it is, HKLDEMO.EXP.kept-1 "
                                  "holding it as the run left it\n";
         EXPECT_EQ(r.out.substr(0, said.size()), said) << tail(r.out);
         EXPECT_EQ(readfile("HKLDEMO.EXP"), retitled);
         EXPECT_EQ(readfile("HKLDEMO.EXP.kept-1"), want.at("HKLDEMO.EXP"));
         for (const char* f : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) EXPECT_EQ(readfile(f), want.at(f)) << f;
         EXPECT_EQ(keptfiles() + tempfiles(), "HKLDEMO.EXP.kept-1\n");
         r = nextrun();
         EXPECT_HASNOT(r.out, "WARNING");
         EXPECT_HASNOT(r.out, " *** ERROR - A run on");
       }},
      {"a user's copies under the names of the step's files", always,
       [] {
         // An older copy of a reflection file named as a kept copy, without a record: the run
         // stops before its first question; an exact copy and a second name of the files they
         // stand for are removed without a word.
         copyexamples();
         ASSERT_EQ(hklpack().status, 0);
         const std::string older = std::string(144, 'u');
         writefile("HKLDEMO.S03.before", older);
         refused(" *** ERROR - HKLDEMO.S03.before is in the way of a run on HKLDEMO.EXP: no record of a run "
                 "(HKLDEMO.EXP.step) is beside it, and it is not a copy of the file it stands for; nothing is "
                 "changed: give it another name to run on HKLDEMO.EXP\n");
         std::filesystem::remove("HKLDEMO.S03.before");
         std::filesystem::copy_file("HKLDEMO.EXP", "HKLDEMO.EXP.work");
         std::filesystem::create_hard_link("HKLDEMO.S01", "HKLDEMO.S01.before");
         const Files done = snapshot();
         RunResult r = hklpack();
         EXPECT_EQ(r.status, 0) << tail(r.out);
         EXPECT_HASNOT(r.out, "***");
         EXPECT_EQ(ownleft(), "");
         for (const auto& [n, bytes] : snapshot())
           if (!stepfile(n)) {
             EXPECT_EQ(bytes, done.at(n)) << n;
           }
       }},
      {"another user's file in a sticky folder",
       [] {
         if (::geteuid() != 0) return std::string("a file of another user can be planted only by root");
         return whynopermissions();
       },
       [] {
         // The experiment is user 65534's, in a folder everyone may write; root planted the file.
         ASSERT_NO_FATAL_FAILURE(sharedexamples());
         writefile("HKLDEMO.EXP.work", "planted by another user\n");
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
         for (const auto& [call, n, after] : stepkills(linked)) {
           {
             SCOPED_TRACE("killed " + std::string(after ? "after " : "before ") + call + " " + std::to_string(n));
             clear();
             linked();
             const Files before = snapshot();
             ASSERT_EQ(hklpack(killatenv(call, n, after)).status, 128 + SIGKILL);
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
         writefile("HKLDEMO.EXP.step.tmp-1", "left by a run that was process 1");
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
           // The old FOO.M02 the first run removes is no file changed by someone else.
           EXPECT_EQ(r.out.find("WARNING"), std::string::npos) << r.out.substr(r.out.find("WARNING") - 4, 300);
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
      {"the work copy moved away after a kill inside the step", always,
       [] {
         // The user moves HKLDEMO.EXP.work away: the next run ends old, once committed too (the
         // experiment file and the kept copies still make the state before whole, and the line
         // says the new version is gone); either way nothing of the step's is left.
         auto setup = [] {
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
         };
         int gone = 0, ended = 0;
         for (const auto& [call, n, after] : stepkills(setup)) {
           {
             SCOPED_TRACE(std::string("killed ") + (after ? "after " : "before ") + call + " " + std::to_string(n));
             clear();
             setup();
             const Files before = snapshot();
             ASSERT_EQ(hklpack(killatenv(call, n, after)).status, 128 + SIGKILL);
             if (exists("HKLDEMO.EXP.work")) std::filesystem::rename("HKLDEMO.EXP.work", "moved.away");
             RunResult r = nextrun();
             EXPECT_EQ(r.status, 2);
             EXPECT_HASNOT(r.out, " *** ERROR - A run on");
             if (r.out.find(" had finished changing it, but its new version of it (HKLDEMO.EXP.work) is gone: ") !=
                 std::string::npos) {
               ++gone;
               EXPECT_EQ(oldornew(before), "old") << tail(r.out);
             } else {
               ++ended;
               EXPECT_NE(oldornew(before), "mixed") << tail(r.out);
             }
             EXPECT_EQ(ownleft(), "");
             EXPECT_HASNOT(nextrun().out, "WARNING");
           }
         }
         EXPECT_GT(ended, 0);
         EXPECT_GT(gone, 0);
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
         // A user's copy under a kept copy's name stops the run; the leftovers stay, so that
         // "nothing is changed" is true.
         copyexamples();
         writefile("HKLDEMO.S01.before", "a user's copy");
         writefile("HKLDEMO.S01.tmp-999999", "left by a killed run");
         refused(" is in the way of a run on HKLDEMO.EXP");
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
      {"a change made in place to the experiment file after a kill inside HKLPACK's step is kept", always,
       [] {
         // HKLPACK killed inside its step, then its title rewritten in place (same file number,
         // same size): the reflection files are put back, the experiment file stays as it is.
         auto setup = [] {
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
         };
         killedinstep(setup, "HKLPACK", "HKLDEMO", "", 1);
         ASSERT_NO_FATAL_FAILURE(retitle("HKLDEMO.EXP", "Retitled in place"));
         const std::string retitled = readfile("HKLDEMO.EXP");
         RunResult r = nextrun();
         EXPECT_EQ(r.status, 2);
         const std::string said = " *** WARNING - A run on HKLDEMO.EXP did not finish: HKLDEMO.S01 is put back as it "
                                  "was before it changed it, and HKLDEMO.S03, which it made, is removed; HKLDEMO.EXP "
                                  "was changed since and is left as it is\n";
         EXPECT_EQ(r.out.substr(0, said.size()), said) << tail(r.out);
         EXPECT_EQ(readfile("HKLDEMO.EXP"), retitled);
         EXPECT_EQ(readfile("HKLDEMO.S01"), OLD);
         EXPECT_FALSE(exists("HKLDEMO.S03"));
         EXPECT_FALSE(exists("HKLDEMO.M04"));
         EXPECT_EQ(ownleft(), "");
         EXPECT_HASNOT(nextrun().out, "WARNING");
       }},
      {"two folders linked to the same experiment, one killed inside its step", always,
       [] {
         // p1 and p2 each hold links HKLDEMO.EXP, .S01, .S03 and .M04 to the files in shared.
         // p1's run is killed inside its step (before a new reflection file or its commit);
         // p2's run either completes, and p1's next run then leaves p2's files as they are, or
         // stops with 2 changing nothing until p1's next run has put its step right. Never mixed.
         const std::string home = std::filesystem::current_path().string();
         auto setup = [&] {
           ASSERT_EQ(::chdir(home.c_str()), 0);
           clear();
           std::filesystem::create_directory("shared");
           ASSERT_EQ(::chdir("shared"), 0);
           copyexamples();
           for (const char* f : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) writefile(f, OLD);
           ASSERT_EQ(::chdir(home.c_str()), 0);
           for (const char* p : {"p1", "p2"}) {
             std::filesystem::create_directory(p);
             std::filesystem::copy_file("shared/HKLDEMO.RAS", std::string(p) + "/HKLDEMO.RAS");
             for (const char* f : {"HKLDEMO.EXP", "HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"})
               ASSERT_EQ(::symlink((std::string("../shared/") + f).c_str(), (std::string(p) + "/" + f).c_str()), 0);
           }
           ASSERT_EQ(::chdir("p1"), 0);
         };
         ASSERT_NO_FATAL_FAILURE(setup());
         const std::string counted = home + "/count.calls";
         ASSERT_EQ(hklpack(killatenv("rename", 0, false, counted)).status, 0);
         const int renames = std::atoi(readfile(counted).c_str());
         std::filesystem::remove(counted);
         int completed = 0, stopped = 0;
         for (int fromend : {0, 1}) {
           SCOPED_TRACE(fromend == 0 ? "p1 killed before its commit" : "p1 killed before its last reflection file");
           ASSERT_NO_FATAL_FAILURE(setup());
           ASSERT_EQ(hklpack(killatenv("rename", renames - fromend)).status, 128 + SIGKILL);
           ASSERT_EQ(::chdir("../p2"), 0);
           const Files shared = snapshot("../shared");
           RunResult r2 = hklpack();
           if (r2.status == 0) {
             ++completed;
             const Files p2 = snapshot("../shared");
             ASSERT_EQ(::chdir("../p1"), 0);
             RunResult r1 = nextrun();
             Files now = snapshot("../shared");
             std::erase_if(now, [](const auto& f) { return stepfile(f.first) || f.first.find(KEPTASIDE) != std::string::npos; });
             Files want = p2;
             std::erase_if(want, [](const auto& f) { return stepfile(f.first); });
             EXPECT_EQ(differing(now, want), "") << tail(r1.out);
           } else {
             ++stopped;
             EXPECT_EQ(r2.status, 2) << tail(r2.out);
             EXPECT_HAS(r2.out, " in the way of a run on HKLDEMO.EXP");
             EXPECT_HAS(r2.out, " may be kept by an unfinished run on another experiment linked to the same files");
             EXPECT_HASNOT(r2.out, "not a copy");
             EXPECT_HASNOT(r2.out, " >");
             EXPECT_EQ(snapshot("../shared"), shared);
             ASSERT_EQ(::chdir("../p1"), 0);
             RunResult r1 = nextrun();
             EXPECT_EQ(count(r1.out, "*** WARNING - A run on HKLDEMO.EXP"), 1u) << tail(r1.out);
             ASSERT_EQ(::chdir("../p2"), 0);
             r2 = hklpack();
             EXPECT_EQ(r2.status, 0) << tail(r2.out);
             EXPECT_HASNOT(r2.out, "***");
           }
           // Either way the experiment ends as a whole run leaves it, with nothing of the steps'.
           for (const auto& [n, bytes] : packed()) EXPECT_EQ(readfile("../shared/" + n), bytes) << n;
           for (const auto& [n, bytes] : snapshot("../shared")) EXPECT_FALSE(stepfile(n)) << n;
           EXPECT_FALSE(exists("../p1/HKLDEMO.EXP.step"));
         }
         ASSERT_EQ(::chdir(home.c_str()), 0);
         testing::Test::RecordProperty("completed", completed);
         testing::Test::RecordProperty("stopped", stopped);
       }},
      {"another experiment's step files copied where its reflection file is missing", always,
       [] {
         // A killed run's record, kept copy and work copy copied into a folder whose experiment
         // file is another (packed since) and which holds no HKLDEMO.S01: the next run puts
         // nothing of them in place, and keeps the copy aside.
         const std::string home = std::filesystem::current_path().string();
         std::filesystem::create_directory("a");
         ASSERT_EQ(::chdir("a"), 0);
         auto setup = [] {
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
         };
         // Killed before its last reflection file's rename: the new HKLDEMO.S01 is in place.
         const int renames = calls(setup, "rename");
         clear();
         setup();
         ASSERT_EQ(hklpack(killatenv("rename", renames)).status, 128 + SIGKILL);
         ASSERT_EQ(readfile("HKLDEMO.S01.before"), OLD);
         ASSERT_EQ(::chdir(home.c_str()), 0);
         std::filesystem::create_directory("b");
         ASSERT_EQ(::chdir("b"), 0);
         copyexamples();
         ASSERT_EQ(hklpack().status, 0);
         std::filesystem::remove("HKLDEMO.S01");
         for (const char* f : {"HKLDEMO.EXP.step", "HKLDEMO.S01.before", "HKLDEMO.EXP.work"})
           std::filesystem::copy_file(std::string("../a/") + f, f);
         const std::string exp = readfile("HKLDEMO.EXP");
         RunResult r = nextrun();
         EXPECT_HAS(r.out, "; HKLDEMO.S01 is missing, and is left so, HKLDEMO.S01.kept-1 holding it as it was before "
                           "the run");
         EXPECT_HASNOT(r.out, "put back");
         EXPECT_FALSE(exists("HKLDEMO.S01"));
         EXPECT_EQ(readfile("HKLDEMO.S01.kept-1"), OLD);
         EXPECT_EQ(readfile("HKLDEMO.EXP"), exp);
         for (const char* f : {"HKLDEMO.EXP.step", "HKLDEMO.S01.before", "HKLDEMO.EXP.work"}) EXPECT_FALSE(exists(f)) << f;
         ASSERT_EQ(::chdir(home.c_str()), 0);
       }},
      {"another user's run on world-writable files in a sticky folder",
       [] {
         if (::geteuid() != 0) return std::string("files of two other users can be made only by root");
         if (std::string why = whynopermissions(); !why.empty()) return why;
         RunResult r = run("/usr/bin/setpriv", {"--reuid=1000", "--regid=1000", "--clear-groups", "/bin/sh", "-c",
                                                "test -x \"$1\"", "sh", program("HKLPACK")},
                           "");
         return std::string(r.status == 0 ? "" : "user 1000 cannot run the programs here");
       },
       [] {
         // The experiment is user 1000's, every file writable by everyone, in a folder everyone
         // may write (sticky): user 65534's run writes the experiment file in place (it stays
         // user 1000's file) and makes the reflection files it lacks; with reflection files of
         // user 1000's, which it cannot replace there, it stops before its first question and
         // changes nothing; the owner's next run starts clean.
         ASSERT_NO_FATAL_FAILURE(sharedexamples());
         auto everyones = [] {
           for (const auto& e : std::filesystem::directory_iterator(".")) {
             ASSERT_EQ(::chown(e.path().c_str(), 1000, 1000), 0);
             ASSERT_EQ(::chmod(e.path().c_str(), 0666), 0);
           }
         };
         ASSERT_NO_FATAL_FAILURE(everyones());
         struct stat was, now;
         ASSERT_EQ(::stat("HKLDEMO.EXP", &was), 0);
         RunResult r = runrestricted(program("HKLPACK"), {"HKLDEMO"}, "");
         EXPECT_EQ(r.status, 0) << tail(r.out);
         EXPECT_HASNOT(r.out, "***");
         for (const auto& [n, bytes] : packed()) EXPECT_EQ(readfile(n), bytes) << n;
         ASSERT_EQ(::stat("HKLDEMO.EXP", &now), 0);
         EXPECT_EQ(now.st_ino, was.st_ino);
         EXPECT_EQ(now.st_uid, 1000u);
         EXPECT_EQ(now.st_mode & 07777, 0666u);
         EXPECT_EQ(ownleft(), "");
         ASSERT_NO_FATAL_FAILURE(everyones());
         const Files before = snapshot();
         r = runrestricted(program("HKLPACK"), {"HKLDEMO"}, "");
         EXPECT_EQ(r.status, 2) << tail(r.out);
         EXPECT_HAS(r.out, " *** ERROR - The reflection file HKLDEMO.M04 of HKLDEMO.EXP cannot be replaced by this run: "
                           "its folder . lets only the file's owner replace it; nothing is changed\n");
         EXPECT_EQ(count(r.out, "***"), 1u) << tail(r.out);
         EXPECT_HASNOT(r.out, "Experiment title");
         EXPECT_EQ(snapshot(), before);
         EXPECT_EQ(ownleft(), "");
         // Its listing is that user's, which the owner cannot open in the sticky folder.
         std::filesystem::remove("HKLDEMO.LST");
         r = runas1000("HKLPACK", {"HKLDEMO"}, "");
         EXPECT_EQ(r.status, 0) << tail(r.out);
         EXPECT_HASNOT(r.out, "***");
         for (const auto& [n, bytes] : packed()) EXPECT_EQ(readfile(n), bytes) << n;
         EXPECT_EQ(ownleft(), "");
         ASSERT_EQ(::chdir(".."), 0);
       }},
      {"an I/O error while the next run reads the record or a copy", whynostrace,
       [] {
         // HKLPACK killed once its new HKLDEMO.S01 is in place; the next run's reads of the
         // record, the kept copy or the work copy fail with EIO: it says so and changes nothing;
         // the run after it, without the error, puts HKLDEMO.S01 back.
         struct Case {
           std::string file;
           std::string said;
         };
         const std::string run = " *** ERROR - A run on HKLDEMO.EXP did not finish, and ";
         const std::string again = " cannot be read: Input/output error; nothing is changed, and the next run on it tries again\n";
         const std::vector<Case> cases = {
             {"HKLDEMO.EXP.step", " *** ERROR - HKLDEMO.EXP.step, the record of a run on HKLDEMO.EXP that did not finish," + again},
             {"HKLDEMO.S01.before", run + "HKLDEMO.S01.before" + again},
             {"HKLDEMO.EXP.work", run + "HKLDEMO.EXP.work" + again},
         };
         auto setup = [] {
           copyexamples();
           writefile("HKLDEMO.S01", OLD);
         };
         // The renames of HKLDEMO.S01, .S03 and .M04 are the last three.
         const int s01 = calls(setup, "rename") - 2;
         for (const Case& c : cases) {
           SCOPED_TRACE(c.file);
           clear();
           setup();
           ASSERT_EQ(hklpack(killatenv("rename", s01, true)).status, 128 + SIGKILL);
           std::rename("HKLDEMO.RAS", "HKLDEMO.RAS.away");
           const Files left = snapshot();
           RunResult r = eio("read,pread64,readv,preadv", c.file);
           EXPECT_EQ(r.status, 2);
           EXPECT_HAS(r.out, c.said);
           EXPECT_EQ(count(r.out, "***"), 1u) << tail(r.out);
           EXPECT_EQ(snapshot(), left);
           std::rename("HKLDEMO.RAS.away", "HKLDEMO.RAS");
           r = nextrun();
           EXPECT_HAS(r.out, " *** WARNING - A run on HKLDEMO.EXP did not finish: HKLDEMO.S01 is put back as it was "
                             "before it changed it\n");
           EXPECT_EQ(readfile("HKLDEMO.S01"), OLD);
           EXPECT_EQ(ownleft(), "");
         }
       }},
      {"a stray kept copy or work copy stops DIFCON before its first question", always,
       [] {
         // Without a record beside them, and not copies of the files they stand for.
         for (const char* stray : {"CAD4DEMO.S01.before", "CAD4DEMO.EXP.work"}) {
           SCOPED_TRACE(stray);
           clear();
           ASSERT_NO_FATAL_FAILURE(examplesrun());
           writefile(stray, "a stray copy");
           const Files before = snapshot();
           RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, difconagain());
           EXPECT_EQ(r.status, 2);
           EXPECT_HAS(r.out, " *** ERROR - " + std::string(stray) + " is in the way of a run on CAD4DEMO.EXP: no record "
                             "of a run (CAD4DEMO.EXP.step) is beside it, and it is not a copy of the file it stands for; "
                             "nothing is changed: give it another name to run on CAD4DEMO.EXP\n");
           EXPECT_HASNOT(r.out, " >");
           EXPECT_EQ(snapshot(), before);
         }
       }},
      {"DIFCON's removal of an old M file fails", whynostrace,
       [] {
         // The histogram's record NREFM asks for the old CAD4DEMO.M01 to be removed; its unlink
         // fails with EIO: the run stops, the reflection files as they were, nothing of the step left.
         examplesrun();
         Records recs = readexprecords("CAD4DEMO.EXP");
         recs.insert(recs.end() - 1, {"HST  1 NREFM", "    2"});
         writeexp("CAD4DEMO.EXP", padded(recs));
         writefile("CAD4DEMO.M01", OLD);
         const std::string s01 = readfile("CAD4DEMO.S01");
         RunResult r = run("/usr/bin/strace", {"-f", "-o", "/dev/null", "-P", "CAD4DEMO.M01", "-e",
                                               "trace=unlink,unlinkat", "-e", "inject=unlink,unlinkat:error=EIO",
                                               program("DIFCON"), "CAD4DEMO"},
                           difconagain());
         EXPECT_EQ(r.status, 2) << tail(r.out);
         EXPECT_HAS(r.out, " *** ERROR - The old reflection file CAD4DEMO.M01 cannot be deleted: Input/output error\n");
         EXPECT_EQ(readfile("CAD4DEMO.M01"), OLD);
         EXPECT_EQ(readfile("CAD4DEMO.S01"), s01);
         EXPECT_EQ(ownleft(), "");
       }},
      {"a failure after DIFCON's commit", whynostrace,
       [] {
         // A read of CAD4DEMO.EXP after the commit (the profile set-up's) fails with EIO: the
         // run ends 2, saying first that its data are stored, and they are: the whole run's.
         examplesrun();
         const Files start = snapshot();
         // The reads of CAD4DEMO.EXP in a whole run; the commit reads it last with pread64.
         RunResult whole = run("/usr/bin/strace", {"-f", "-y", "-o", "reads.log", "-P", "CAD4DEMO.EXP", "-e",
                                                   "trace=read,pread64", program("DIFCON"), "CAD4DEMO"},
                               difconagain());
         ASSERT_EQ(whole.status, 0) << tail(whole.out);
         const std::string s01 = readfile("CAD4DEMO.S01");
         int reads = 0, before = -1;
         std::istringstream log(readfile("reads.log"));
         for (std::string line; std::getline(log, line);) {
           if (line.find("/CAD4DEMO.EXP>") == std::string::npos) continue;
           if (line.find(" pread64(") != std::string::npos) before = reads;
           else if (line.find(" read(") != std::string::npos) ++reads;
         }
         ASSERT_GE(before, 0);
         ASSERT_GT(reads, before) << "no read of CAD4DEMO.EXP after the commit";
         for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove(e.path());
         for (const auto& [n, bytes] : start) writefile(n, bytes);
         RunResult r = run("/usr/bin/strace", {"-f", "-o", "/dev/null", "-P", "CAD4DEMO.EXP", "-e", "trace=read", "-e",
                                               "inject=read:error=EIO:when=" + std::to_string(before + 1),
                                               program("DIFCON"), "CAD4DEMO"},
                           difconagain());
         EXPECT_EQ(r.status, 2) << tail(r.out);
         const std::size_t error = r.out.find(" *** ERROR");
         ASSERT_NE(error, std::string::npos) << tail(r.out);
         const std::string stored =
             " The run's data are stored: histogram 1 in CAD4DEMO.EXP, with its reflection file CAD4DEMO.S01\n";
         ASSERT_GE(error, stored.size());
         EXPECT_EQ(r.out.substr(error - stored.size(), stored.size()), stored) << tail(r.out);
         EXPECT_EQ(count(r.out, "The run's data are stored"), 1u);
         EXPECT_EQ(readfile("CAD4DEMO.S01"), s01);
         EXPECT_EQ(ownleft(), "");
       }},
      {"a committed run whose removal of the step's files fails", whynostrace,
       [] {
         // The unlink of the kept copy fails with EIO after the commit: the run ends 0 with a
         // line naming the file that failed and the files left, and the next run removes them,
         // naming each.
         copyexamples();
         writefile("HKLDEMO.S01", OLD);
         RunResult r = eio("unlink,unlinkat", "HKLDEMO.S01.before");
         EXPECT_EQ(r.status, 0) << tail(r.out);
         EXPECT_HAS(r.out, " *** WARNING - The run on HKLDEMO.EXP is complete, but HKLDEMO.S01.before could not be "
                           "removed (Input/output error): HKLDEMO.S01.before and HKLDEMO.EXP.step are left, which the "
                           "next run on it removes\n");
         for (const auto& [n, bytes] : packed()) EXPECT_EQ(readfile(n), bytes) << n;
         EXPECT_EQ(ownleft(), "HKLDEMO.EXP.step\nHKLDEMO.S01.before\n");
         r = nextrun();
         EXPECT_HAS(r.out, " *** WARNING - A run on HKLDEMO.EXP had finished changing it: HKLDEMO.S01.before and "
                           "HKLDEMO.EXP.step are removed\n");
         for (const auto& [n, bytes] : packed()) EXPECT_EQ(readfile(n), bytes) << n;
         EXPECT_EQ(ownleft(), "");
       }},
      {"a second name of the experiment file left under a temporary name", always,
       [] {
         // As a cut between a link and an unlink leaves it where renames with flags fail: the
         // next run clears it, whatever its link count, and goes on.
         ASSERT_NO_FATAL_FAILURE(examplesrun());
         std::filesystem::create_hard_link("CAD4DEMO.EXP", "CAD4DEMO.EXP.tmp-999999");
         RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, difconagain());
         EXPECT_EQ(r.err, DIFCONOK) << tail(r.out);
         EXPECT_HASNOT(r.out, "***");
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

INSTANTIATE_TEST_SUITE_P(Scenarios, SafetyNet, ::testing::Range<std::size_t>(0, scenarios().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           std::string n;
                           for (char c : std::string(scenarios()[i.param].what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

}  // namespace
}  // namespace kvel::test
