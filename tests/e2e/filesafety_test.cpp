// The files of a run under faults, end to end: a read that fails is an error naming the file,
// a write that fails leaves no part record, the files a run makes for itself are made
// exclusively (never through a link planted under their name), a replaced reflection file
// keeps its permissions and its place behind a link, and numbers that are not finite or
// counts below zero are refused.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/child.hpp"
#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

using Files = std::map<std::string, std::string>;

const std::string PRECIOUS = "precious.txt";
const std::string PRECIOUSBYTES = "not to be written\n";

// Every file of the current folder with its bytes (links followed), the listings left out.
Files snapshot() {
  Files f;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.is_regular_file() && e.path().extension() != ".LST")
      f[e.path().filename().string()] = readfile(e.path().string());
  return f;
}

RunResult run(const char* program, const std::vector<std::string>& args, const std::string& input = "",
              const std::vector<std::string>& env = {}) {
  return kvel::test::run(kvel::test::program(program), args, input, env);
}

std::string tail(const std::string& s) { return s.substr(s.size() > 3000 ? s.size() - 3000 : 0); }

bool islink(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The example data file with columns FIRST..FIRST + TEXT.size() - 1 of line LINE replaced.
std::string cad4with(int line, int first, const std::string& text) {
  std::string dat = example("CAD4DEMO.DAT");
  std::size_t at = 0;
  for (int i = 1; i < line; ++i) at = dat.find('\n', at) + 1;
  dat.replace(at + first - 1, text.size(), text);
  return dat;
}

// A read that fails is no end of the file: each reader stops with status 2, naming the file
// and the system's reason, and takes nothing it did not read.
TEST(FileSafety, ReadErrorsStopNamingTheFile) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    std::string file;  // the file whose reads fail
    long long at;      // from this byte on
    std::string message;
    std::function<void()> setup = [] {};
    std::vector<std::string> env = {};
  };
  const std::string kvel = "kvel=" + sourcedir() + "/tests/fixtures/kvel";
  const std::vector<Case> cases = {
      {"the instrument file after its first record", "DIFCON", {"CAD4DEMO"}, example("CAD4DEMO.ANS"), "CAD4.PRM",
       82, " *** ERROR - cannot read record 2 of file CAD4.PRM (status 5: Input/output error)\n"},
      {"the experiment file's index", "HKLPACK", {"HKLDEMO"}, "", "HKLDEMO.EXP", 82 * 5,
       " *** ERROR - cannot read record 6 of file HKLDEMO.EXP (status 5: Input/output error)\n"},
      {"the CAD-4 file inside its data", "DIFCON", {"CAD4DEMO"}, example("CAD4DEMO.ANS"), "CAD4DEMO.DAT", 2000,
       "of CAD4DEMO.DAT cannot be read: Input/output error\n"},
      {"the reflection list", "HKLPACK", {"HKLDEMO"}, "", "HKLDEMO.RAS", 1000,
       "cannot be read: Input/output error"},
      {"a macro file", "HKLPACK", {}, "@R\nNAME.MAC\n", "NAME.MAC", 0,
       " *** ERROR - Line 1 of NAME.MAC cannot be read: Input/output error\n",
       [] { writefile("NAME.MAC", "HKLDEMO\n"); }},
      {"the atomic data file", "HKLPACK", {"foo"}, "", "atmdata.dat", 0, "Input/output error",
       [] {
         writefile("FOO.EXP", readfile(sourcedir() + "/tests/fixtures/exp/v0.EXP"));
         writefile("FOO.RAS", "");
       },
       {kvel}},
      {"the plot scratch file", "DIFCON", {"CAD4DEMO"}, example("CAD4DEMO.ANS"), "PLOTFL.TMP.tmp-*", 0,
       "cannot be read: Input/output error\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("readfault");
    copyexamples();
    c.setup();
    std::vector<std::string> env = readfaultenv(c.file, c.at);
    env.insert(env.end(), c.env.begin(), c.env.end());
    RunResult r = run(c.program, c.args, c.input, env);
    EXPECT_EQ(r.status, 2) << tail(r.out);
    EXPECT_HAS(r.out, c.message);
    EXPECT_EQ(r.out.find("Input/output error"), r.out.rfind("Input/output error")) << "one message: " << tail(r.out);
    EXPECT_EQ(tempfiles(), "");
  }
}

// A write that fails at the end of the experiment file (the file-size limit of the process
// standing for a full disk, at a point inside a record) leaves the file cut back to whole
// records, so that the next run opens it. The name is typed, so that the listing goes to the
// terminal and the experiment file is the run's largest.
TEST(FileSafety, FailedAppendLeavesWholeRecords) {
  struct Case {
    const char* what;
    long long limit;  // bytes any file of the run may reach
  };
  const std::vector<Case> cases = {
      {"creating the experiment", 2 * 82 + 40},
      {"writing the instrument records", 6 * 82 + 78},
      {"in the phase records", 14 * 82 + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("fullappend");
    copyexamples();
    RunResult r;
    {
      BeforeExec limit([&c] {
        ::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{static_cast<rlim_t>(c.limit), static_cast<rlim_t>(c.limit)};
        ::setrlimit(RLIMIT_FSIZE, &rl);
      });
      r = run("DIFCON", {}, "CAD4DEMO\n" + example("CAD4DEMO.ANS"));
    }
    EXPECT_EQ(r.status, 2) << tail(r.out);
    EXPECT_HAS(r.out, "of file CAD4DEMO.EXP (status 27: File too large)\n");
    const long long size = std::filesystem::file_size("CAD4DEMO.EXP");
    EXPECT_EQ(size % 82, 0) << size;
    EXPECT_LE(size, c.limit);
    RunResult next = run("HKLPACK", {"CAD4DEMO"});
    EXPECT_HASNOT(next.out, "damaged");
    EXPECT_HASNOT(next.out, "cannot read");
  }
}

// HKLPACK's count records after its new reflection file is in place: a failed append of
// REFLEN leaves the experiment file whole too.
TEST(FileSafety, FailedCountAppendOfHklpackLeavesWholeRecords) {
  ScratchDir dir("fullreflen");
  copyexamples();
  const long long size = std::filesystem::file_size("HKLDEMO.EXP");
  RunResult r;
  {
    BeforeExec limit([size] {
      ::signal(SIGXFSZ, SIG_IGN);
      rlimit rl{static_cast<rlim_t>(size + 78), static_cast<rlim_t>(size + 78)};
      ::setrlimit(RLIMIT_FSIZE, &rl);
    });
    r = run("HKLPACK", {"HKLDEMO"});
  }
  EXPECT_EQ(r.status, 2) << tail(r.out);
  EXPECT_HAS(r.out, "of file HKLDEMO.EXP (status 27: File too large)\n");
  EXPECT_EQ(std::filesystem::file_size("HKLDEMO.EXP") % 82, 0u);
  RunResult next = run("HKLPACK", {"HKLDEMO"});
  EXPECT_EQ(next.status, 0) << tail(next.out);
}

// Two runs creating one experiment: the file that appears while a run asks whether to create
// it (made by another run, or a link planted there) is not taken over: the run says so and
// stops having written nothing.
TEST(FileSafety, CreationIsExclusive) {
  ScratchDir dir("create");
  copyexamples();
  const std::string MEANWHILE =
      " *** ERROR - The experiment file NEWEXP.EXP was made by another run meanwhile: it is left as it is, nothing "
      "was written to it\n";
  {
    Child first(program("DIFCON"), {"NEWEXP"});
    Child second(program("DIFCON"), {"NEWEXP"});
    ASSERT_TRUE(first.waitfor("Do you wish to create it (Y/<N>)? >")) << first.out;
    ASSERT_TRUE(second.waitfor("Do you wish to create it (Y/<N>)? >")) << second.out;
    first.send("y\n");
    ASSERT_TRUE(first.waitfor("Enter a title for this experiment")) << first.out;
    const std::string made = readfile("NEWEXP.EXP");
    second.send("y\n");
    second.closein();
    EXPECT_EQ(second.finish(), 2);
    EXPECT_HAS(second.out, MEANWHILE);
    EXPECT_HASNOT(second.out, "has been created");
    EXPECT_EQ(readfile("NEWEXP.EXP"), made);
    first.send("First title\n");
    first.closein();
    first.finish();
  }
  EXPECT_EQ(live("NEWEXP.EXP").at("      DESCR "), "  First title");

  ASSERT_EQ(::unlink("NEWEXP.EXP"), 0);
  writefile(PRECIOUS, PRECIOUSBYTES);
  Child late(program("DIFCON"), {"NEWEXP"});
  ASSERT_TRUE(late.waitfor("Do you wish to create it (Y/<N>)? >")) << late.out;
  ASSERT_EQ(::symlink(PRECIOUS.c_str(), "NEWEXP.EXP"), 0);
  late.send("y\n");
  late.closein();
  EXPECT_EQ(late.finish(), 2);
  EXPECT_HAS(late.out, MEANWHILE);
  EXPECT_EQ(readfile(PRECIOUS), PRECIOUSBYTES);
  EXPECT_TRUE(islink("NEWEXP.EXP"));
}

// A link at a new experiment's name that leads to no file (a folder not mounted, a file moved
// away) is named with where it leads, found before the question or after it; nothing is made
// through it, and the link stays.
TEST(FileSafety, NewExperimentThroughALinkThatLeadsNowhere) {
  const std::string NOWHERE =
      " *** ERROR - The experiment file NEWEXP.EXP is a link to gone/NEWEXP.EXP, which leads to no file: it is left "
      "as it is, nothing was written\n";
  {
    ScratchDir dir("dangling");
    copyexamples();
    ASSERT_EQ(::symlink("gone/NEWEXP.EXP", "NEWEXP.EXP"), 0);
    RunResult r = run("DIFCON", {"NEWEXP"}, "y\nTitle\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_HAS(r.out, NOWHERE);
    EXPECT_HASNOT(r.out, "Do you wish to create it");
    EXPECT_EQ(std::filesystem::read_symlink("NEWEXP.EXP").string(), "gone/NEWEXP.EXP");
    EXPECT_FALSE(exists("gone"));
  }
  ScratchDir dir("dangling");
  copyexamples();
  Child late(program("DIFCON"), {"NEWEXP"});
  ASSERT_TRUE(late.waitfor("Do you wish to create it (Y/<N>)? >")) << late.out;
  ASSERT_EQ(::symlink("gone/NEWEXP.EXP", "NEWEXP.EXP"), 0);
  late.send("y\n");
  late.closein();
  EXPECT_EQ(late.finish(), 2);
  EXPECT_HAS(late.out, NOWHERE);
  EXPECT_HASNOT(late.out, "meanwhile");
  EXPECT_EQ(std::filesystem::read_symlink("NEWEXP.EXP").string(), "gone/NEWEXP.EXP");
  EXPECT_FALSE(exists("gone"));
}

// A link planted under the name of a file a run makes for itself (named with the run's
// process id where the name is its own) is never written through: the run stops, or for the
// conversion's work copy that only a run of this experiment makes, the link is removed.
TEST(FileSafety, PlantedLinksAreNotFollowed) {
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    std::string planted;  // "<pid>" stands for the run's process id
    int status;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"the new reflection file", "HKLPACK", {"HKLDEMO"}, "", "HKLDEMO.S01.tmp-<pid>", 2,
       "HKLDEMO.S01.tmp-<pid> (to replace HKLDEMO.S01) cannot be created: File exists\n"},
      {"the plot scratch file", "DIFCON", {"CAD4DEMO"}, example("CAD4DEMO.ANS"), "PLOTFL.TMP.tmp-<pid>", 2,
       " *** ERROR - cannot open the plot file PLOTFL.TMP.tmp-<pid>: File exists\n"},
      {"the conversion's work copy", "HKLPACK", {"FOO"}, "", "FOO.NEW", 0, "The EXP file was converted to version 6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("planted");
    copyexamples();
    writefile("FOO.EXP", readfile(sourcedir() + "/tests/fixtures/exp/v5.EXP"));
    writefile("FOO.RAS", "");
    writefile(PRECIOUS, PRECIOUSBYTES);
    auto named = [](std::string s, pid_t pid) {
      const std::size_t at = s.find("<pid>");
      if (at != std::string::npos) s.replace(at, 5, std::to_string(pid));
      return s;
    };
    RunResult r;
    pid_t pid = 0;
    {
      BeforeExec plant([&] { (void)::symlink(PRECIOUS.c_str(), named(c.planted, ::getpid()).c_str()); });
      r = run(c.program, c.args, c.input);
    }
    // The run's process id is the number in the planted name that is there.
    for (const auto& e : std::filesystem::directory_iterator("."))
      if (islink(e.path().filename().string())) {
        const std::string n = e.path().filename().string();
        pid = static_cast<pid_t>(std::atoi(n.substr(n.rfind('-') + 1).c_str()));
      }
    EXPECT_EQ(r.status, c.status) << tail(r.out);
    EXPECT_HAS(r.out, named(c.message, pid));
    EXPECT_EQ(readfile(PRECIOUS), PRECIOUSBYTES);
    EXPECT_FALSE(islink("FOO.EXP"));
    EXPECT_FALSE(islink("HKLDEMO.S01"));
  }
}

// A replaced reflection file keeps the permissions of the one it replaces, and one that is a
// link is replaced where the link leads; a link that leads nowhere is refused.
TEST(FileSafety, ReplacedReflectionFileKeepsModeAndLink) {
  ScratchDir dir("replaced");
  copyexamples();
  ASSERT_EQ(run("HKLPACK", {"HKLDEMO"}).status, 0);
  const std::string packed = readfile("HKLDEMO.S01");

  ASSERT_EQ(::chmod("HKLDEMO.S01", 0600), 0);
  RunResult r = run("HKLPACK", {"HKLDEMO"});
  EXPECT_EQ(r.status, 0) << tail(r.out);
  struct stat st;
  ASSERT_EQ(::stat("HKLDEMO.S01", &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::filesystem::create_directory("data");
  ASSERT_EQ(::rename("HKLDEMO.S01", "data/real.S01"), 0);
  writefile("data/real.S01", "old bytes");
  ASSERT_EQ(::symlink("data/real.S01", "HKLDEMO.S01"), 0);
  r = run("HKLPACK", {"HKLDEMO"});
  EXPECT_EQ(r.status, 0) << tail(r.out);
  EXPECT_TRUE(islink("HKLDEMO.S01"));
  EXPECT_EQ(readfile("data/real.S01"), packed);
  EXPECT_EQ(tempfiles(), "");

  ASSERT_EQ(::unlink("data/real.S01"), 0);
  const Files before = snapshot();
  r = run("HKLPACK", {"HKLDEMO"});
  EXPECT_EQ(r.status, 2);
  EXPECT_HAS(r.out, " *** ERROR - The reflection file HKLDEMO.S01 is a link that leads to no file: it is not replaced\n");
  EXPECT_EQ(snapshot(), before);
  EXPECT_TRUE(islink("HKLDEMO.S01"));
}

// Numbers that are not finite in the fields the CAD-4 reader uses, and a count below zero,
// are refused naming the file and the record; no reflection file is written.
TEST(FileSafety, NonFiniteNumbersAndNegativeCountsAreRefused) {
  struct Case {
    const char* what;
    std::string dat;
    int record;
  };
  const std::vector<Case> cases = {
      {"an orientation element", cad4with(2, 5, " Infinity"), 2},
      {"the wavelength", cad4with(3, 34, "      NaN"), 3},
      {"the psi of a data reflection", cad4with(10, 31, "    NaN"), 10},
      {"the X-ray time", cad4with(11, 51, "   -Inf"), 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("nonfinite");
    copyexamples();
    writefile("CAD4DEMO.DAT", c.dat);
    RunResult r = run("DIFCON", {"CAD4DEMO"}, example("CAD4DEMO.ANS"));
    EXPECT_EQ(r.status, 2) << tail(r.out);
    EXPECT_HAS(r.out, " *** ERROR - Record " + std::to_string(c.record) +
                          " of the CAD-4 file CAD4DEMO.DAT holds a number that is not finite:\n");
    EXPECT_EQ(r.err, "STOP DIFCON aborted statement executed\n");
    EXPECT_FALSE(exists("CAD4DEMO.S01"));
  }

  ScratchDir dir("negative");
  copyexamples();
  Records recs = readexprecords("HKLDEMO.EXP");
  for (auto& [key, text] : recs)
    if (key == "HST  1 NREF ") text = pad("   -5");
  writefile("HKLDEMO.EXP", expbytes(recs));
  const Files before = snapshot();
  RunResult r = run("HKLPACK", {"HKLDEMO"});
  EXPECT_EQ(r.status, 2);
  EXPECT_HAS(r.out, " *** ERROR - The record \"HST  1 NREF \" of the experiment file HKLDEMO.EXP does not hold a "
                    "reflection count: \"   -5\"\n");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace kvel::test
