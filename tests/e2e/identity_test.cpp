// The experiment file keeps its identity across a run: the data step writes it in place, so
// its inode, owner, group, mode, ACL, hard links and other programs' open descriptors stay;
// each new reflection file gets the old one's group, mode and ACL. A change of the experiment
// file by another program during the step puts nothing of the step in place. DIFCON refuses a
// run whose step could not make or replace its files before its first question.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

// The two users of the shared-folder cases and the group they share (U2 is a member of G).
constexpr uid_t U1 = 1000, U2 = 1001;
constexpr gid_t G = 1000, G2 = 1001;

std::string tail(const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }

struct stat statof(const std::string& name) {
  struct stat st {};
  EXPECT_EQ(::stat(name.c_str(), &st), 0) << name << ": " << std::strerror(errno);
  return st;
}

// Runs PROG with ARGS as user UID of group GID, with the supplementary group G where
// INGROUP, through setpriv.
RunResult as(uid_t uid, gid_t gid, bool ingroup, const std::string& prog, const std::vector<std::string>& args,
             std::string_view input) {
  std::vector<std::string> a = {"--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
                                ingroup ? "--groups=" + std::to_string(G) : "--clear-groups", program(prog)};
  a.insert(a.end(), args.begin(), args.end());
  return run("/usr/bin/setpriv", a, input);
}

// Why the two users cannot be tried here ("" when they can): only root can run as them, and
// both must reach the build tree and run the programs there.
std::string whynotwousers() {
  if (::geteuid() != 0) return "only root can run the programs as two other users";
  if (std::string why = whynopermissions(); !why.empty()) return why;
  static const std::string why = [] {
    for (uid_t u : {U1, U2}) {
      RunResult r = run("/usr/bin/setpriv", {"--reuid=" + std::to_string(u), "--regid=" + std::to_string(u == U1 ? G : G2),
                                             "--groups=" + std::to_string(G), "/bin/sh", "-c", "test -x \"$1\"", "sh",
                                             program("HKLPACK")},
                        "");
      if (r.status != 0) return "user " + std::to_string(u) + " cannot run the programs here";
    }
    return std::string();
  }();
  return why;
}

// Why POSIX ACLs cannot be tried here ("" when they can): setfacl and getfacl are needed, and a
// file system under the build tree that keeps ACLs.
std::string whynoacl() {
  if (std::string why = whynotwousers(); !why.empty()) return why;
  if (::access("/usr/bin/setfacl", X_OK) != 0 || ::access("/usr/bin/getfacl", X_OK) != 0)
    return "setfacl and getfacl are not installed (Debian package acl)";
  static const std::string why = [] {
    ScratchDir d("aclprobe");
    writefile("probe", "");
    RunResult r = run("/usr/bin/setfacl", {"-m", "u:" + std::to_string(U2) + ":rw", "probe"}, "");
    return r.status == 0 ? std::string() : "the file system keeps no ACLs here: " + r.err;
  }();
  return why;
}

std::string getfacl(const std::string& name) {
  RunResult r = run("/usr/bin/getfacl", {"-n", name}, "");
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

void setfacl(const std::string& entry, const std::string& name) {
  RunResult r = run("/usr/bin/setfacl", {"-m", entry, name}, "");
  ASSERT_EQ(r.status, 0) << r.err;
}

// Makes the subfolder NAME of the scratch folder (which is made reachable) with OWNER, GROUP
// and MODE, and enters it.
void enter(const std::string& name, uid_t owner, gid_t group, mode_t mode) {
  ASSERT_EQ(::chmod(".", 0755), 0);
  std::filesystem::create_directory(name);
  ASSERT_EQ(::chown(name.c_str(), owner, group), 0);
  ASSERT_EQ(::chmod(name.c_str(), mode), 0);
  ASSERT_EQ(::chdir(name.c_str()), 0);
}

// Gives every file of the current folder to OWNER and GROUP with MODE.
void giveall(uid_t owner, gid_t group, mode_t mode) {
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    ASSERT_EQ(::chown(e.path().c_str(), owner, group), 0) << e.path();
    ASSERT_EQ(::chmod(e.path().c_str(), mode), 0) << e.path();
  }
}

// Whether A and B are the same bytes; where not, where they first differ (the files are too long
// to print whole).
::testing::AssertionResult samebytes(const std::string& a, const std::string& b) {
  if (a == b) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
  return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size() << ", first difference at byte "
                                       << at << ": [" << a.substr(at, 40) << "] and [" << b.substr(at, 40) << "]";
}

// The bytes of every file of the current folder by name, the listing left out.
std::map<std::string, std::string> contents() {
  std::map<std::string, std::string> f;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.path().extension() != ".LST") f[e.path().filename().string()] = readfile(e.path());
  return f;
}

// No file of a data step, and no temporary file, is left in the current folder.
void expectnostepfiles() {
  for (const auto& e : std::filesystem::directory_iterator(".")) {
    const std::string n = e.path().filename().string();
    for (const char* end : {".step", ".work", ".before"}) EXPECT_FALSE(n.ends_with(end)) << n;
    EXPECT_EQ(n.find(".kept-"), std::string::npos) << n;
  }
  EXPECT_EQ(tempfiles(), "");
}

// The answers of the example's DIFCON run again: the last instrument file, histogram 1
// replaced, the phase editor left, then the example's answers from there on.
std::string difconagain() {
  const std::string ans = example("CAD4DEMO.ANS");
  const std::size_t x = ans.find("\nX ");
  return "\n\nX\n" + ans.substr(ans.find('\n', x + 1) + 1);
}

// A run that changes the experiment file and replaces reflection files, and how to make the
// folder it starts from.
struct Step {
  const char* what;
  std::string prog, stem;
  std::function<void()> make;          // the files, as root, in the current folder
  std::function<std::string()> input;  // the run's answers
  std::vector<std::string> replaced;   // the reflection files the run replaces
  std::string exp() const { return stem + ".EXP"; }
};

const std::vector<Step>& steps() {
  static const std::vector<Step> s = {
      {"HKLPACK", "HKLPACK", "HKLDEMO",
       [] {
         // The example packed once, then its experiment file as it was shipped: the run
         // changes it and replaces all three reflection files.
         copyexamples();
         ASSERT_EQ(run(program("HKLPACK"), {"HKLDEMO"}, "").status, 0);
         writefile("HKLDEMO.EXP", example("HKLDEMO.EXP"));
       },
       [] { return std::string(); },
       {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}},
      {"DIFCON repeat", "DIFCON", "CAD4DEMO",
       [] {
         copyexamples();
         RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, example("CAD4DEMO.ANS"));
         ASSERT_EQ(r.status, 0) << tail(r.out);
       },
       difconagain,
       {"CAD4DEMO.S01"}},
  };
  return s;
}

RunResult runstep(const Step& s) { return run(program(s.prog), {s.stem}, s.input()); }
RunResult runstepas(uid_t uid, gid_t gid, bool ingroup, const Step& s) {
  return as(uid, gid, ingroup, s.prog, {s.stem}, s.input());
}

class Identity : public ::testing::TestWithParam<std::size_t> {
 protected:
  const Step& step() const { return steps()[GetParam()]; }
};

// A group folder (2775 of G), the files U1's (0664): U2's run writes the experiment file in
// place, U1's still, and makes the new reflection files group G's with the old mode.
TEST_P(Identity, GroupFolderKeepsTheExperimentFileItsOwnersAndTheGroupsRights) {
  if (const std::string why = whynotwousers(); !why.empty()) GTEST_SKIP() << why;
  const Step& s = step();
  ScratchDir dir("ident");
  ASSERT_NO_FATAL_FAILURE(enter("group", 0, G, 02775));
  ASSERT_NO_FATAL_FAILURE(s.make());
  ASSERT_NO_FATAL_FAILURE(giveall(U1, G, 0664));
  const struct stat before = statof(s.exp());
  const std::string bytes = readfile(s.exp());

  RunResult r = runstepas(U2, G2, true, s);
  EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
  EXPECT_HASNOT(r.out, "***");
  const struct stat after = statof(s.exp());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, U1);
  EXPECT_EQ(after.st_gid, G);
  EXPECT_EQ(after.st_mode & 07777, 0664u);
  EXPECT_FALSE(samebytes(readfile(s.exp()), bytes)) << "the run left the experiment file as it was";
  for (const std::string& f : s.replaced) {
    SCOPED_TRACE(f);
    const struct stat st = statof(f);
    EXPECT_EQ(st.st_gid, G);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(st.st_uid, U2);
  }
  expectnostepfiles();

  r = runstepas(U1, G, false, s);
  EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
  EXPECT_HASNOT(r.out, "***");
  EXPECT_EQ(statof(s.exp()).st_ino, before.st_ino);
  expectnostepfiles();
}

// A second name of the experiment file is written through: one file under both names.
TEST_P(Identity, HardLinkedExperimentFileIsWrittenThroughBothNames) {
  const Step& s = step();
  ScratchDir dir("ident");
  ASSERT_NO_FATAL_FAILURE(s.make());
  ASSERT_EQ(::link(s.exp().c_str(), "SECOND"), 0);
  const struct stat before = statof(s.exp());
  const std::string bytes = readfile(s.exp());

  RunResult r = runstep(s);
  EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
  EXPECT_HASNOT(r.out, "***");
  const struct stat after = statof(s.exp()), second = statof("SECOND");
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(second.st_ino, before.st_ino);
  EXPECT_EQ(after.st_nlink, 2u);
  EXPECT_FALSE(samebytes(readfile(s.exp()), bytes)) << "the run left the experiment file as it was";
  EXPECT_TRUE(samebytes(readfile("SECOND"), readfile(s.exp())));
  expectnostepfiles();
}

// A descriptor another program holds open on the experiment file across the run still leads
// to it: it reads the run's bytes, and what it writes is read back through the name.
TEST_P(Identity, AnotherProgramsDescriptorStillWritesTheExperimentFile) {
  const Step& s = step();
  ScratchDir dir("ident");
  ASSERT_NO_FATAL_FAILURE(s.make());
  const int fd = ::open(s.exp().c_str(), O_RDWR);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  const std::string bytes = readfile(s.exp());

  RunResult r = runstep(s);
  EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
  const std::string now = readfile(s.exp());
  EXPECT_FALSE(samebytes(now, bytes)) << "the run left the experiment file as it was";
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  ASSERT_EQ(static_cast<std::size_t>(st.st_size), now.size());
  std::string seen(now.size(), '\0');
  EXPECT_EQ(::pread(fd, seen.data(), seen.size(), 0), static_cast<ssize_t>(seen.size()));
  EXPECT_TRUE(samebytes(seen, now)) << "the descriptor reads another file";
  const std::string pattern = exprecord("OTHER  PROG ", "  written through a descriptor held across the run");
  EXPECT_EQ(::pwrite(fd, pattern.data(), pattern.size(), st.st_size), static_cast<ssize_t>(pattern.size()));
  ::close(fd);
  EXPECT_TRUE(samebytes(readfile(s.exp()), now + pattern));
  expectnostepfiles();
}

INSTANTIATE_TEST_SUITE_P(Runs, Identity, ::testing::Range<std::size_t>(0, steps().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& i) {
                           std::string n;
                           for (char c : std::string(steps()[i.param].what)) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return n;
                         });

// The experiment file and a reflection file with an ACL entry for U2: the owner's run keeps
// both ACLs (the new reflection file's group bits not widened to the mask), and U2 can run.
TEST(IdentityAcl, OwnersRunKeepsTheAclOfTheExperimentAndReflectionFiles) {
  if (const std::string why = whynoacl(); !why.empty()) GTEST_SKIP() << why;
  const Step& s = steps()[0];
  ScratchDir dir("ident");
  ASSERT_NO_FATAL_FAILURE(enter("acl", U1, G, 0755));
  ASSERT_NO_FATAL_FAILURE(s.make());
  ASSERT_NO_FATAL_FAILURE(giveall(U1, G, 0644));
  const std::string grant = "u:" + std::to_string(U2) + ":rw";
  ASSERT_NO_FATAL_FAILURE(setfacl("u:" + std::to_string(U2) + ":rwx", "."));
  ASSERT_NO_FATAL_FAILURE(setfacl(grant, "HKLDEMO.EXP"));
  ASSERT_NO_FATAL_FAILURE(setfacl(grant, "HKLDEMO.S01"));
  ASSERT_EQ(::chmod("HKLDEMO.LST", 0666), 0);
  const std::string expacl = getfacl("HKLDEMO.EXP"), s01acl = getfacl("HKLDEMO.S01");
  EXPECT_HAS(expacl, "user:" + std::to_string(U2) + ":rw-");
  const struct stat before = statof("HKLDEMO.EXP"), s01 = statof("HKLDEMO.S01");
  const std::string bytes = readfile("HKLDEMO.EXP"), s01bytes = readfile("HKLDEMO.S01");

  RunResult r = runstepas(U1, G, false, s);
  EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
  EXPECT_HASNOT(r.out, "***");
  EXPECT_EQ(statof("HKLDEMO.EXP").st_ino, before.st_ino);
  EXPECT_FALSE(samebytes(readfile("HKLDEMO.EXP"), bytes)) << "the run left the experiment file as it was";
  EXPECT_EQ(getfacl("HKLDEMO.EXP"), expacl);
  EXPECT_EQ(getfacl("HKLDEMO.S01"), s01acl);
  EXPECT_EQ(statof("HKLDEMO.S01").st_mode, s01.st_mode);
  expectnostepfiles();

  r = runstepas(U2, G2, false, s);
  EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
  EXPECT_HASNOT(r.out, "***");
  EXPECT_EQ(statof("HKLDEMO.EXP").st_ino, before.st_ino);
  EXPECT_EQ(getfacl("HKLDEMO.EXP"), expacl);
  expectnostepfiles();
}

// Root's run in a user's folder (its files U1's, 0640) leaves the user's files the user's: the
// experiment file written in place, each new reflection file given the old one's owner, group
// and mode.
TEST_P(Identity, RootsRunLeavesTheUsersFilesTheUsers) {
  if (const std::string why = whynotwousers(); !why.empty()) GTEST_SKIP() << why;
  const Step& s = step();
  ScratchDir dir("ident");
  ASSERT_NO_FATAL_FAILURE(enter("root", U1, G, 0755));
  ASSERT_NO_FATAL_FAILURE(s.make());
  ASSERT_NO_FATAL_FAILURE(giveall(U1, G, 0640));
  const struct stat before = statof(s.exp());
  const std::string bytes = readfile(s.exp());
  RunResult r = runstep(s);
  EXPECT_EQ(r.status, 0) << tail(r.out) << r.err;
  EXPECT_HASNOT(r.out, "***");
  const struct stat after = statof(s.exp());
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_uid, U1);
  EXPECT_FALSE(samebytes(readfile(s.exp()), bytes)) << "the run left the experiment file as it was";
  for (const std::string& f : s.replaced) {
    const struct stat st = statof(f);
    EXPECT_EQ(st.st_uid, U1) << f;
    EXPECT_EQ(st.st_gid, G) << f;
    EXPECT_EQ(st.st_mode & 07777, 0640u) << f;
  }
  expectnostepfiles();
}

// HKLPACK reads its list from a FIFO the test feeds; half way the test changes a record of the
// experiment file in place: the commit finds it changed and puts nothing of the step in place.
TEST(IdentityChanged, ExperimentFileWrittenDuringTheStepStopsTheCommit) {
  ScratchDir dir("ident");
  copyexamples();
  const std::vector<std::string> refl = {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"};
  // Old reflection files unlike the run's new ones.
  for (std::size_t i = 0; i < refl.size(); ++i) writefile(refl[i], std::string(144 * (i + 1), static_cast<char>('a' + i)));
  // What the run makes of the unchanged example: its versions of the files.
  std::map<std::string, std::string> made;
  {
    ScratchDir d("identrun");
    copyexamples();
    ASSERT_EQ(run(program("HKLPACK"), {"HKLDEMO"}, "").status, 0);
    for (const std::string& f : refl) made[f] = readfile(f);
    made["HKLDEMO.EXP"] = readfile("HKLDEMO.EXP");
  }
  std::map<std::string, std::string> old;
  for (const std::string& f : refl) old[f] = readfile(f);
  const std::string ras = readfile("HKLDEMO.RAS");
  std::filesystem::remove("HKLDEMO.RAS");
  ASSERT_EQ(::mkfifo("HKLDEMO.RAS", 0644), 0);
  // The other program's version: the title record's text overwritten.
  std::string theirs = readfile("HKLDEMO.EXP");
  const std::string title = "  Changed by another program during the run";
  const std::size_t at = theirs.find("      DESCR ");
  ASSERT_NE(at, std::string::npos);
  theirs.replace(at + 12, title.size(), title);

  std::size_t half = 0;
  for (int n = 0; n < 4; ++n) half = ras.find('\n', half) + 1;
  // The feeder waits for HKLPACK to open its list, gives it the first half, waits for the step
  // to put its first reflection file, changes the experiment file, then gives the rest; it
  // gives up when the run has ended, so that a run that never reads cannot hang the test.
  std::atomic<bool> ended = false;
  std::string fed;  // what went wrong on the feeding side ("" when nothing)
  ::signal(SIGPIPE, SIG_IGN);
  std::thread feeder([&] {
    auto waitfor = [&](const std::function<bool()>& done) {
      while (!done() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      return done();
    };
    int w = -1;
    if (!waitfor([&] { return (w = ::open("HKLDEMO.RAS", O_WRONLY | O_NONBLOCK)) >= 0; })) {
      fed = "HKLPACK never opened its list";
      return;
    }
    ::fcntl(w, F_SETFL, ::fcntl(w, F_GETFL) & ~O_NONBLOCK);
    if (::write(w, ras.data(), half) != static_cast<ssize_t>(half)) fed = "first half not taken";
    // Histogram 1's four lines make its new reflection file, whose PUT line the step's record
    // then holds: the step is under way (its work copy made and proved).
    if (!waitfor([] { return exists("HKLDEMO.EXP.step") && readfile("HKLDEMO.EXP.step").find("\nput ") != std::string::npos; }))
      fed = "the run ended before its step put a reflection file";
    const int x = ::open("HKLDEMO.EXP", O_RDWR);
    if (x < 0 || ::pwrite(x, theirs.data() + at, 80, static_cast<off_t>(at)) != 80) fed = "experiment file not written";
    if (x >= 0) ::close(x);
    const std::size_t rest = ras.size() - half;
    if (fed.empty() && ::write(w, ras.data() + half, rest) != static_cast<ssize_t>(rest)) fed = "second half not taken";
    ::close(w);
  });
  RunResult r;
  try {
    r = run(program("HKLPACK"), {"HKLDEMO"}, "");
  } catch (...) {
    ended = true;
    feeder.join();
    throw;
  }
  ended = true;
  feeder.join();
  ASSERT_EQ(fed, "");

  EXPECT_EQ(r.status, 2) << tail(r.out) << r.err;
  EXPECT_TRUE(samebytes(readfile("HKLDEMO.EXP"), theirs));
  for (const std::string& f : refl) EXPECT_TRUE(samebytes(readfile(f), old[f])) << f;
  EXPECT_TRUE(samebytes(readfile("HKLDEMO.EXP.kept-1"), made["HKLDEMO.EXP"]));
  for (const std::string& f : refl) EXPECT_TRUE(samebytes(readfile(f + ".kept-1"), made[f])) << f;
  std::size_t lines = 0;
  for (const std::string& line : splitlines(r.out))
    if (line.find("was changed by another program during this run's step") != std::string::npos) {
      ++lines;
      EXPECT_HAS(line, "nothing of the step is put in place");
      EXPECT_HAS(line, "HKLDEMO.EXP.kept-1");
      for (const std::string& f : refl) EXPECT_HAS(line, f + ".kept-1");
    }
  EXPECT_EQ(lines, 1u) << tail(r.out);
  for (const char* f : {"HKLDEMO.EXP.step", "HKLDEMO.EXP.work"}) EXPECT_FALSE(exists(f)) << f;
  for (const std::string& f : refl) EXPECT_FALSE(exists(f + ".before")) << f;
}

// DIFCON on the command line's name refuses, before its first question and with nothing
// changed, a run whose step could not replace a reflection file or make its files.
TEST(IdentityRefusal, DifconStopsBeforeItsFirstQuestion) {
  if (const std::string why = whynotwousers(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    mode_t folder;
    uid_t folderowner;
    std::function<void()> give;  // the files' owners and modes
    std::vector<std::string> said;  // what the refusal's line says, in parts
  };
  const std::vector<Case> cases = {
      {"a sticky folder where another user's reflection file is", 01777, 0,
       [] {
         giveall(U1, G, 0644);
         ASSERT_EQ(::chown("CAD4DEMO.S01", U2, G2), 0);
       },
       {"CAD4DEMO.S01", "nothing is changed"}},
      // The run start's own check of the folder, which changes nothing before it.
      {"a folder the user cannot write", 0555, U1, [] { giveall(U1, G, 0644); },
       {"No file can be made in the folder of the experiment file CAD4DEMO.EXP: Permission denied; nothing is changed"}},
  };
  const Step& s = steps()[1];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("ident");
    ASSERT_NO_FATAL_FAILURE(enter("folder", c.folderowner, G, c.folder));
    ASSERT_NO_FATAL_FAILURE(s.make());
    ASSERT_NO_FATAL_FAILURE(c.give());
    const std::map<std::string, std::string> files = contents();
    RunResult r = runstepas(U1, G, false, s);
    EXPECT_EQ(r.status, 2) << tail(r.out) << r.err;
    // DIFCON's first question after the name, and any prompt.
    EXPECT_HASNOT(r.out, "Use the last of these instrument parameter files?");
    EXPECT_HASNOT(r.out, " >");
    std::size_t lines = 0;
    for (const std::string& line : splitlines(r.out))
      if (line.starts_with(" *** ERROR - ")) {
        ++lines;
        for (const std::string& part : c.said) EXPECT_HAS(line, part) << line;
      }
    EXPECT_EQ(lines, 1u) << tail(r.out);
    const std::map<std::string, std::string> now = contents();
    EXPECT_EQ(now.size(), files.size());
    for (const auto& [n, bytes] : files) EXPECT_TRUE(now.count(n) && samebytes(now.at(n), bytes)) << n;
  }
}

}  // namespace
}  // namespace kvel::test
