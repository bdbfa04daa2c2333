// Files a run makes new and puts in place, end to end: the conversion's work copy and a new
// reflection file are made with no wider permissions than the file they replace (seen in
// their system calls); a conversion or a compaction killed at its links and renames leaves
// the experiment file under its name, and the next run clears what the killed one left; a
// new experiment file appears only whole; and every record of an experiment file or a
// reflection file goes to the file in one write call, so that a kill cannot cut one.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string STRACE = "/usr/bin/strace";
const int KILLED = 128 + 9;

std::string kvelenv() { return "kvel=" + sourcedir() + "/tests/fixtures/kvel"; }

std::string v5fixture() { return readfile(sourcedir() + "/tests/fixtures/exp/v5.EXP"); }

// Why strace cannot trace a program here ("" when it can).
std::string whynostrace() {
  if (::access(STRACE.c_str(), X_OK) != 0) return "strace is not installed";
  RunResult r = run(STRACE, {"-f", "-o", "/dev/null", "/bin/true"}, "");
  return r.status == 0 ? "" : "strace cannot trace here: " + r.err;
}

// The calls TRACE of PROGRAM run with ARGS on INPUT, as "strace -f -y" writes them (every
// descriptor with the path of its file), one a line; the run must end with STATUS.
std::vector<std::string> traced(const std::string& trace, const std::string& program, std::vector<std::string> args,
                                const std::string& input, const std::vector<std::string>& env, int status = 0) {
  const std::string log = "../" + std::to_string(::getpid()) + "-trace.log";
  args.insert(args.begin(), {"-f", "-y", "-s", "0", "-e", "trace=" + trace, "-o", log, program});
  RunResult r = run(STRACE, args, input, env);
  EXPECT_EQ(r.status, status) << r.out.substr(r.out.size() > 2000 ? r.out.size() - 2000 : 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(readfile(log));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  std::remove(log.c_str());
  return lines;
}

}  // namespace

// The conversion's work copy of a file only its owner may read, and the new reflection file
// that replaces one, are made new (O_EXCL) with the owner's permissions alone from their
// creation, under a umask that would let everyone read them: no other user can open them
// in between. The files keep their permissions.
TEST(NewFiles, MadeNoWiderThanTheFilesTheyReplace) {
  if (std::string why = whynostrace(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* what;
    std::function<void()> setup;
    std::vector<std::string> args;
    std::string made;  // the file made new, before its ".tmp-<pid>"
  };
  const std::vector<Case> cases = {
      {"the conversion's work copy",
       [] {
         writefile("FOO.EXP", v5fixture());
         writefile("FOO.RAS", "");
         ASSERT_EQ(::chmod("FOO.EXP", 0600), 0);
       },
       {"foo"}, "FOO.EXP"},
      {"a reflection file replaced",
       [] {
         copyexamples();
         ASSERT_EQ(run(program("HKLPACK"), {"HKLDEMO"}, "").status, 0);
         ASSERT_EQ(::chmod("HKLDEMO.S01", 0600), 0);
       },
       {"HKLDEMO"}, "HKLDEMO.S01"},
  };
  struct Umask {  // a umask that takes nothing away, for the test's life
    mode_t old = ::umask(0);
    ~Umask() { ::umask(old); }
  } umask0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("newmode");
    c.setup();
    const std::regex made("openat\\(.*\"" + c.made + "\\.tmp-[0-9]+\", ([A-Z_|]+), (0[0-7]*)\\) = [0-9]");
    int seen = 0;
    for (const std::string& l : traced("openat", program("HKLPACK"), c.args, "", {kvelenv()})) {
      std::smatch m;
      if (!std::regex_search(l, m, made)) continue;
      ++seen;
      EXPECT_NE(m[1].str().find("O_EXCL"), std::string::npos) << l;
      EXPECT_EQ(m[2].str(), "0600") << l;
    }
    EXPECT_EQ(seen, 1);
    struct stat st {};
    ASSERT_EQ(::stat(c.made.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(tempfiles(), "");
  }
}

// A conversion killed just before or after the rename that puts its copy in place leaves the
// experiment file under its name, old or converted, and its copy at most; the next run
// converts what is left to convert and clears the copy.
TEST(NewFiles, ConversionKilledAtItsRenameLeavesTheFileOldOrNew) {
  const std::string v5 = v5fixture();
  std::string converted;
  {
    ScratchDir dir("convref");
    writefile("FOO.EXP", v5);
    writefile("FOO.RAS", "");
    ASSERT_EQ(run(program("HKLPACK"), {"foo"}, "", {kvelenv()}).status, 0);
    converted = readfile("FOO.EXP");
  }
  for (bool after : {false, true}) {
    SCOPED_TRACE(after ? "after the rename" : "before the rename");
    ScratchDir dir("convkill");
    writefile("FOO.EXP", v5);
    writefile("FOO.RAS", "");
    std::vector<std::string> env = killatenv("rename", 1, after);
    env.push_back(kvelenv());
    RunResult r = run(program("HKLPACK"), {"foo"}, "", env);
    EXPECT_EQ(r.status, KILLED) << r.out;
    EXPECT_EQ(readfile("FOO.EXP"), after ? converted : v5);
    EXPECT_EQ(std::regex_match(tempfiles(), std::regex(after ? "" : "FOO\\.EXP\\.tmp-[0-9]+\n")), true) << tempfiles();
    r = run(program("HKLPACK"), {"foo"}, "", {kvelenv()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(readfile("FOO.EXP"), converted);
    EXPECT_EQ(tempfiles(), "");
  }
}

// The compaction (run mode COPY) killed at each of its steps, just before and just after
// the second name of the old file (a copy where the file system has no second names) and the
// rename of the compacted copy over the file: the experiment file is there at every one, old
// or compacted, the backup is the old file when it is there, and the next run compacts and
// leaves none of the killed run's files.
TEST(NewFiles, CompactionKilledAtEachStepKeepsTheFileInPlace) {
  const Records recs = {{"     VERSION", "    6"},
                        {"      DESCR ", "  Compaction"},
                        {std::string(12, '~'), ""},
                        {"LNCN  1    1", "  1  5"},
                        {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  const std::string old = expbytes(recs);
  const std::string compacted = expbytes({recs[0], recs[1], recs[3], recs[4]});
  auto compact = [](std::vector<std::string> env) {
    env.insert(env.end(), {"KVEL_RUN_PNAM=X", "KVEL_RUN_MODE=COPY", "KVEL_RUN_LIST=LIST"});
    return run(program("drv_store_runstart"), {"foo"}, "", env);
  };
  for (const char* call : {"link", "rename"}) {
    for (bool after : {false, true}) {
      SCOPED_TRACE(std::string(after ? "just after " : "just before ") + call);
      ScratchDir dir("copykill");
      writefile("FOO.EXP", old);
      RunResult r = compact(killatenv(call, 1, after));
      EXPECT_EQ(r.status, KILLED) << r.out;
      ASSERT_TRUE(exists("FOO.EXP"));
      const std::string now = readfile("FOO.EXP");
      EXPECT_TRUE(now == old || now == compacted);
      if (exists("FOO.O01")) {
        EXPECT_EQ(readfile("FOO.O01"), old);
      } else {
        EXPECT_EQ(now, old);
      }
      r = compact({});
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_EQ(readfile("FOO.EXP"), compacted);
      EXPECT_EQ(readfile(exists("FOO.O02") ? "FOO.O02" : "FOO.O01"), now);
      EXPECT_EQ(tempfiles(), "");
    }
  }
}

// A new experiment file appears under its name only whole: DIFCON killed just before it
// puts the new file in place leaves no experiment file (only its own, which the next run
// clears), and the next run makes the experiment as if the first had never been; killed
// just after, the file holds its version and closing records.
TEST(NewFiles, NewExperimentAppearsOnlyWhole) {
  for (bool after : {false, true}) {
    SCOPED_TRACE(after ? "after" : "before");
    ScratchDir dir("newexp");
    copyexamples();
    RunResult r = run(program("DIFCON"), {"CAD4DEMO"}, example("CAD4DEMO.ANS"), killatenv("renameat2", 1, after));
    EXPECT_EQ(r.status, KILLED) << r.out;
    if (exists("CAD4DEMO.EXP")) {
      std::vector<std::string> keys;
      for (const auto& [k, t] : readexprecords("CAD4DEMO.EXP")) keys.push_back(k);
      EXPECT_EQ(keys, (std::vector<std::string>{"     VERSION", "ZZZZZZZZZZZZ"}));
      continue;
    }
    EXPECT_FALSE(after && !poorfs()) << "a rename that never replaces put the file in place";
    EXPECT_TRUE(std::regex_match(tempfiles(), std::regex("CAD4DEMO\\.EXP\\.tmp-[0-9]+\n"))) << tempfiles();
    r = run(program("DIFCON"), {"CAD4DEMO"}, example("CAD4DEMO.ANS"));
    EXPECT_EQ(r.err, DIFCONOK) << r.out;
    EXPECT_HAS(r.out, " The new experiment - CAD4DEMO - has been created.");
    EXPECT_EQ(tempfiles(), "");
  }
}

// DIFCON adding a histogram to the example's experiment writes every record of the
// experiment file (inside the data step, of its work copy) and of the new reflection file in
// one write call at a record's start: among them record 50 of CAD4DEMO.EXP, which crosses the
// 4096th byte of the file. The work copy's first bytes are the copy of the file as the step
// found it, which the step proves by its checksum, not a record write; the commit copies the
// work copy's changed chunks back into the experiment file in place, sector-aligned.
TEST(NewFiles, EveryRecordGoesOutInOneWrite) {
  if (std::string why = whynostrace(); !why.empty()) GTEST_SKIP() << why;
  ScratchDir dir("whole");
  copyexamples();
  ASSERT_EQ(run(program("DIFCON"), {"CAD4DEMO"}, example("CAD4DEMO.ANS")).err, DIFCONOK);
  ASSERT_LT(readfile("CAD4DEMO.EXP").size(), 50u * 82);
  // The instrument file kept, histogram 1 kept (a histogram 2 added), its data file, the phase
  // kept; then the example's answers from the attenuator factors on.
  std::string answers = "Y\nN\nCAD4DEMO.DAT\ny\nX\n";
  const std::string ex = example("CAD4DEMO.ANS");
  std::size_t at = 0;
  for (int n = 0; n < 10; ++n) at = ex.find('\n', at) + 1;
  answers += ex.substr(at);
  const std::vector<std::string> log =
      traced("write,pwrite64,writev,pwritev,pwritev2", program("DIFCON"), {"CAD4DEMO"}, answers, {});
  const std::regex call(R"(^(?:\d+ +)?(\w+)\(\d+<[^>]*/CAD4DEMO\.(EXP|S02)(\.work|\.tmp-\d+)?>, (.*)\) += (-?\d+))");
  // A line of the step's record; the last one before the copy-back is its COMMIT line.
  const std::regex commitline(R"(^(?:\d+ +)?write\(\d+<[^>]*/CAD4DEMO\.EXP\.step>)");
  const long long size = static_cast<long long>(readfile("CAD4DEMO.EXP").size());
  int records = 0, copies = 0, copyback = 0;
  bool crossing = false, committed = false;
  for (const std::string& l : log) {
    std::smatch m;
    if (std::regex_search(l, commitline)) committed = true;
    if (!std::regex_search(l, m, call)) continue;
    // The commit's copy-back: the work copy's chunks that differ, written into the experiment
    // file in place in whole 512-byte chunks (the last one up to the file's end).
    if (committed && m[2] == "EXP" && m[3] == "" && m[1] == "pwrite64") {
      long long count = 0, at = -1;
      if (std::sscanf(m[4].str().c_str(), "%*[^,], %lld, %lld", &count, &at) == 2 && at % 512 == 0 &&
          (count % 512 == 0 || at + count == size)) {
        ++copyback;
        continue;
      }
      committed = false;
    }
    if (m[3] == ".work" && m[1] == "write") {
      ++copies;
      continue;
    }
    const long long recl = m[2] == "EXP" ? 82 : 144;
    EXPECT_EQ(m[1].str(), "pwrite64") << l;
    long long count = 0, at = -1;
    if (std::sscanf(m[4].str().c_str(), "%*[^,], %lld, %lld", &count, &at) != 2) {
      ADD_FAILURE() << l;
      continue;
    }
    EXPECT_EQ(count % recl, 0) << l;
    EXPECT_EQ(at % recl, 0) << l;
    EXPECT_EQ(std::stoll(m[5].str()), count) << l;
    records += static_cast<int>(count / recl);
    if (m[2] == "EXP" && at <= 49 * 82 && at + count >= 50 * 82) crossing = true;
  }
  EXPECT_GT(records, 100);
  EXPECT_GT(copies, 0);
  EXPECT_GT(copyback, 0);
  EXPECT_TRUE(crossing);
  EXPECT_TRUE(exists("CAD4DEMO.S02"));
  EXPECT_EQ(readfile("CAD4DEMO.EXP").size() % 82, 0u);
}

}  // namespace kvel::test
