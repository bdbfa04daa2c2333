// Runs under faults, end to end: the exit status of each kind of stop, one run at a time on
// an experiment file, and experiment files a run cannot write or trust refused at their
// opening with every file left as it was.
#include <gtest/gtest.h>

#include <signal.h>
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

const std::string INUSE = " *** ERROR - The experiment file HKLDEMO.EXP is in use by another run\n";

// Every file of the current folder with its bytes.
Files snapshot() {
  Files f;
  for (const auto& e : std::filesystem::directory_iterator("."))
    if (e.is_regular_file()) f[e.path().filename().string()] = readfile(e.path().string());
  return f;
}

RunResult run(const char* program, const std::vector<std::string>& args, const std::string& input = "") {
  return kvel::test::run(kvel::test::program(program), args, input);
}

// The lines of the example's answers up to (not including) line N, then EXTRA.
std::string answers(std::size_t n, const std::string& extra) {
  const std::string all = example("CAD4DEMO.ANS");
  std::size_t at = 0;
  for (std::size_t i = 0; i < n; ++i) at = all.find('\n', at) + 1;
  return all.substr(0, at) + extra;
}

// Runs PROGRAM as a user that file permissions apply to.
RunResult restricted(const char* program, const std::vector<std::string>& args, const std::string& input = "") {
  return runrestricted(kvel::test::program(program), args, input);
}

// A program left running at a question, its standard input kept open.
struct Live : Child {
  Live(const char* program, const std::vector<std::string>& args) : Child(kvel::test::program(program), args) {}
};

// 0 after the program's own end and after a stop the user chose by an answer; 2 after every
// stop for a failure, with or without a stop text; 1 after an interrupt.
TEST(RunSafety, ExitStatusOfEachKindOfStop) {
  const std::string head = "y\nTitle\n";  // create the experiment CAD4DEMO, its title
  struct Case {
    const char* what;
    const char* program;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
    std::function<void()> setup = [] {};
  };
  const std::vector<Case> cases = {
      {"HKLPACK's end", "HKLPACK", {"HKLDEMO"}, "", 0, ""},
      {"DIFCON's end", "DIFCON", {"CAD4DEMO"}, example("CAD4DEMO.ANS"), 0, DIFCONOK},
      {"QUIT at the instrument file question", "DIFCON", {"CAD4DEMO"}, head + "QUIT\n", 0,
       "STOP Program stopped in OPNINST statement executed\n"},
      {"QUIT at the CAD-4 file question", "DIFCON", {"CAD4DEMO"}, head + "CAD4.PRM\nQUIT\n", 0,
       "STOP Program stopped in OPNCAD4 statement executed\n"},
      {"Q at the confirmation of the CAD-4 file", "DIFCON", {"CAD4DEMO"}, head + "CAD4.PRM\nCAD4DEMO.DAT\nQ\n", 0,
       "STOP DIFCON aborted statement executed\n"},
      {"the creation is declined", "DIFCON", {"NONE"}, "n\n", 0, "STOP Run terminated in STRTRN statement executed\n"},
      {"X at the standards plot question", "DIFCON", {"CAD4DEMO"}, answers(14, "X\n"), 0,
       "STOP DIFCON terminated statement executed\n"},

      {"the experiment file is missing", "HKLPACK", {"NONE"}, "", 2, ""},
      {"the input ends at a question", "DIFCON", {"CAD4DEMO"}, head, 2, ""},
      {"the CAD-4 file holds no records", "DIFCON", {"CAD4DEMO"}, head + "CAD4.PRM\nEMPTY.DAT\n", 2,
       "STOP DIFCON aborted statement executed\n", [] { writefile("EMPTY.DAT", ""); }},
      {"the screen device cannot be opened", "DIFCON", {"CAD4DEMO"}, answers(15, "c\nn\n"), 2,
       "STOP Error: cannot set graphics mode statement executed\n"},
      {"the reflection list does not fit its layout", "HKLPACK", {"HKLDEMO"}, "", 2, "",
       [] { writefile("HKLDEMO.RAS", "   1.0000x" + example("HKLDEMO.RAS").substr(10)); }},
      {"the experiment file is incomplete", "HKLPACK", {"HKLDEMO"}, "", 2,
       "STOP  Run terminated in STRTRN statement executed\n",
       [] {
         const std::string exp = example("HKLDEMO.EXP");
         writefile("HKLDEMO.EXP", exp.substr(0, exp.size() - 82));  // without "ZZZZZZZZZZZZ"
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("exitstatus");
    copyexamples();
    c.setup();
    RunResult r = run(c.program, c.args, c.input);
    EXPECT_EQ(r.status, c.status) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0);
    // The graphics library may have its say before the stop.
    const std::size_t stopat = r.err.find("STOP ");
    EXPECT_EQ(stopat == std::string::npos ? r.err : r.err.substr(stopat), c.err);
  }

  // An interrupt at a question.
  ScratchDir dir("exitstatus");
  Live d("DIFCON", {"NONE"});
  ASSERT_TRUE(d.waitfor("Do you wish to create it (Y/<N>)? >")) << d.out;
  EXPECT_EQ(d.stopby(SIGINT), 1);
}

// A run holds its experiment file from its opening to its end: a second run on the file stops
// at once and changes nothing, whether the first opened the file or created it; after the
// first has ended the file is free again.
TEST(RunSafety, SecondRunOnAnExperimentFileIsRefused) {
  ScratchDir dir("lock");
  copyexamples();
  {
    Live first("DIFCON", {"HKLDEMO"});  // reopened for writing, waiting at the instrument set
    ASSERT_TRUE(first.waitfor("instrument parameter file")) << first.out;
    const Files before = snapshot();
    for (const char* program : {"HKLPACK", "DIFCON"}) {
      SCOPED_TRACE(program);
      RunResult r = run(program, {"HKLDEMO"}, "y\n");
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, INUSE);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(snapshot(), before);
    }
    EXPECT_EQ(first.stopby(SIGINT), 1);
  }
  RunResult r = run("HKLPACK", {"HKLDEMO"});
  EXPECT_EQ(r.status, 0) << r.out;

  // A new experiment is held from its creation on.
  Live first("DIFCON", {"NEWEXP"});
  ASSERT_TRUE(first.waitfor("Do you wish to create it (Y/<N>)? >")) << first.out;
  first.send("y\n");
  ASSERT_TRUE(first.waitfor("Enter a title for this experiment")) << first.out;
  const std::string made = readfile("NEWEXP.EXP");
  r = run("HKLPACK", {"NEWEXP"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, " *** ERROR - The experiment file NEWEXP.EXP is in use by another run\n");
  EXPECT_EQ(readfile("NEWEXP.EXP"), made);
}

// The reflection files of HKLDEMO, packed once.
void packonce() {
  RunResult r = run("HKLPACK", {"HKLDEMO"});
  ASSERT_EQ(r.status, 0) << r.out;
  for (const char* f : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) ASSERT_TRUE(kvel::test::exists(f)) << f;
}

// A packed experiment whose file the user may read but not write, in a folder the user may
// write (so the old reflection files could be removed): both programs stop at the opening,
// and the experiment file and every reflection file stay byte for byte.
TEST(RunSafety, ReadOnlyExperimentFileIsRefusedAtItsOpening) {
  if (!permissionscount()) GTEST_SKIP() << whynopermissions();
  ScratchDir dir("readonly");
  copyexamples();
  packonce();
  ASSERT_EQ(chmod("HKLDEMO.EXP", 0444), 0);
  if (geteuid() == 0) { ASSERT_EQ(chmod(".", 0777), 0); }
  const Files before = snapshot();
  for (const char* program : {"HKLPACK", "DIFCON"}) {
    SCOPED_TRACE(program);
    RunResult r = restricted(program, {"HKLDEMO"}, "y\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out,
              " *** ERROR - The experiment file HKLDEMO.EXP cannot be opened for writing: Permission denied\n"
              " Runtime error number  13 on unit 11\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(), before);
  }
  // A file that cannot even be read is not taken for a missing one: no offer to create it.
  ASSERT_EQ(chmod("HKLDEMO.EXP", 0), 0);
  RunResult r = restricted("DIFCON", {"HKLDEMO"}, "y\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            " *** ERROR - The experiment file HKLDEMO.EXP cannot be opened for writing: Permission denied\n"
            " Runtime error number  13 on unit 11\n");

  // A listing the user cannot write is refused at its opening, not passed over.
  ASSERT_EQ(chmod("HKLDEMO.EXP", 0666), 0);
  ASSERT_EQ(chmod("HKLDEMO.LST", 0444), 0);
  const Files kept = snapshot();
  r = restricted("HKLPACK", {"HKLDEMO"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, " *** ERROR - The listing file HKLDEMO.LST cannot be opened: Permission denied\n");
  EXPECT_EQ(snapshot(), kept);
  chmod(".", 0755);
}

// In a folder the user cannot write, DIFCON stops before its dialogue, since the reflection
// file, the listing and the plots are made there; a new experiment is refused at its creation.
TEST(RunSafety, FolderThatCannotBeWrittenIsRefusedBeforeTheDialogue) {
  if (!permissionscount()) GTEST_SKIP() << whynopermissions();
  ScratchDir dir("rofolder");
  copyexamples();
  ASSERT_EQ(chmod("HKLDEMO.EXP", 0666), 0);
  ASSERT_EQ(chmod(".", 0555), 0);
  const Files before = snapshot();
  RunResult r = restricted("DIFCON", {"HKLDEMO"}, "y\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out,
            " *** ERROR - No file can be made in the folder of the experiment file HKLDEMO.EXP: Permission denied; "
            "nothing is changed\n");
  EXPECT_EQ(snapshot(), before);

  r = restricted("DIFCON", {"NEWEXP"}, "y\n");
  EXPECT_EQ(r.status, 2);
  const std::string tail = "Do you wish to create it (Y/<N>)? > *** ERROR - The experiment file NEWEXP.EXP cannot be "
                           "created: Permission denied\n Runtime error number  13 on unit 11\n";
  ASSERT_GE(r.out.size(), tail.size());
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  EXPECT_EQ(snapshot(), before);
  chmod(".", 0755);
}

// A file cut inside a record (a power cut that stored part of its last write) is refused by
// both programs, naming the file, the cut record and how to cut it off, and nothing is written
// anywhere.
TEST(RunSafety, FileCutInsideARecordIsRefusedUnchanged) {
  const std::string exp = example("HKLDEMO.EXP");
  const std::string last = std::to_string(exp.size() / 82);  // the number of its last record
  struct Case {
    std::size_t size;
    std::string what;
  } cases[] = {
      {exp.size() - 44, "record (record " + last + ") is cut short after 38 of its 82 bytes"},
      {exp.size() - 81, "record (record " + last + ") is cut short after 1 of its 82 bytes"},
      {82 * 5 + 12, "record (record 6) is cut short after 12 of its 82 bytes"},
  };
  for (const Case& c : cases) {
    for (const char* program : {"HKLPACK", "DIFCON"}) {
      SCOPED_TRACE(std::to_string(c.size) + " bytes, " + program);
      ScratchDir dir("torn");
      copyexamples();
      writefile("HKLDEMO.EXP", exp.substr(0, c.size));
      const Files before = snapshot();
      RunResult r = run(program, {"HKLDEMO"}, "y\n");
      EXPECT_EQ(r.status, 2);
      const std::string whole = std::to_string(c.size / 82 * 82);
      EXPECT_EQ(r.out, " *** ERROR - The experiment file HKLDEMO.EXP is damaged: its last " + c.what +
                           "; the file is left as it is: to go on with its " + std::to_string(c.size / 82) +
                           " whole records, cut it to " + whole + " bytes (truncate -s " + whole +
                           " HKLDEMO.EXP) and run again\n");
      EXPECT_EQ(snapshot(), before);
    }
  }
}

// A file at the store's limit of 30000 records can take no new record: a run that adds none
// (HKLPACK repeating its packing) works on it; one that would add one (DIFCON's history
// record) is refused there, before it has changed the experiment or its reflection files.
TEST(RunSafety, FileAtTheRecordLimitTakesNoNewRecord) {
  ScratchDir dir("full");
  copyexamples();
  packonce();
  std::string exp = readfile("HKLDEMO.EXP");
  const std::string deleted = std::string(12, '~') + std::string(68, ' ') + "\r\n";
  for (std::size_t n = exp.size() / 82; n < 30000; ++n) exp += deleted;
  writefile("HKLDEMO.EXP", exp);
  const Files before = snapshot();
  RunResult r = run("HKLPACK", {"HKLDEMO"}, "");
  EXPECT_EQ(r.status, 0) << r.out.substr(r.out.size() > 1500 ? r.out.size() - 1500 : 0);
  EXPECT_EQ(readfile("HKLDEMO.EXP").size(), 30000u * 82);
  for (const char* f : {"HKLDEMO.S01", "HKLDEMO.S03", "HKLDEMO.M04"}) EXPECT_EQ(readfile(f), before.at(f)) << f;
  std::filesystem::remove("HKLDEMO.LST");
  const Files packed = snapshot();
  r = run("DIFCON", {"HKLDEMO"}, "y\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_HAS(r.out, " *** ERROR - file HKLDEMO.EXP is full: 30000 records\n");
  Files after = snapshot();
  after.erase("HKLDEMO.LST");
  EXPECT_EQ(after, packed);
}

// On a read-only file system the experiment file is there but cannot be written: neither
// "does not exist" nor an offer to create it.
TEST(RunSafety, ReadOnlyFileSystemIsNotAMissingFile) {
  if (geteuid() != 0 || access("/usr/bin/unshare", X_OK) != 0)
    GTEST_SKIP() << "a read-only file system is mounted as root with unshare";
  // In a chroot (/ not a mount point) or a container without the right, no mount namespace
  // can be made at all.
  RunResult ns = kvel::test::run("/usr/bin/unshare", {"-m", "/bin/true"}, "");
  if (ns.status != 0) GTEST_SKIP() << "no mount namespace can be made here: " << ns.err.substr(0, ns.err.find('\n'));
  ScratchDir dir("rofs");
  ASSERT_EQ(mkdir("ro", 0755), 0);
  writefile("HKLDEMO.EXP", example("HKLDEMO.EXP"));
  // The answer to an offer to create the file, from a file: a pipe would race the program's
  // stop at the opening, and the shell's write of the answer could fail.
  writefile("yes", "y\n");
  const std::string script =
      "mount -t tmpfs none ro 2>/dev/null || exit 77; cp HKLDEMO.EXP ro/ && mount -o remount,ro ro && cd ro && "
      "for p in '" + kvel::test::program("HKLPACK") + "' '" + kvel::test::program("DIFCON") +
      "'; do \"$p\" HKLDEMO < ../yes; echo \"status $?\"; done";
  RunResult r = kvel::test::run("/usr/bin/unshare", {"-m", "sh", "-c", script}, "");
  if (r.status == 77) GTEST_SKIP() << "no file system can be mounted here";
  ASSERT_NE(r.status, 1) << "unshare failed: " << r.err;
  const std::string once =
      " *** ERROR - The experiment file HKLDEMO.EXP cannot be opened for writing: Read-only file system\n"
      " Runtime error number  30 on unit 11\nstatus 2\n";
  EXPECT_EQ(r.out, once + once);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace kvel::test
