// Version conversion cases beyond the fixture files, the compacting copy with its numbered
// backups, and the reformatting of experiment files of other record forms.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/convert.hpp"
#include "store/isam.hpp"
#include "store/run.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::readexprecords;
using kvel::test::expbytes;
using kvel::test::padded;
using kvel::test::readfile;
using kvel::test::Records;
using kvel::test::ScratchDir;
using kvel::test::writeexp;
using kvel::test::writefile;

namespace {

// A record with this key and no text. LIVE holds two of them, and the compacted copy leaves them
// out, as COMPACT shows.
const std::pair<std::string, std::string> DEL = {"~~~~~~~~~~~~", ""};

// Opens an existing experiment file on unit 30 as 82-byte direct-access records.
int openexp(const std::string& name) {
  OpenArgs a;
  a.file = name;
  a.status = "OLD";
  a.access = Access::Direct;
  a.recl = 82;
  EXPECT_EQ(openunit(30, a), 0);
  return 30;
}

// Closes the keyed level of units 11 to 40, which covers unit 30 used by openexp and unit 11 named
// in the copy's error message, then closes all units before files are read back.
void release() {
  for (int u = 11; u <= 40; ++u) closeisam(u, "KEEP");
  closeall();
}

// Runs update on a file of RECS and returns the printed lines and the records afterwards.
std::pair<std::string, Records> converted(const Records& recs, int version) {
  // Each call rewrites U.EXP, so the cases share nothing.
  writeexp("U.EXP", recs);
  int u = openexp("U.EXP");
  testing::internal::CaptureStdout();
  update(u, version);
  std::string out = testing::internal::GetCapturedStdout();
  // Units are released before the file is read back.
  release();
  return {out, readexprecords("U.EXP")};
}

// TearDown releases the units even when an assertion ended a test early.
struct Convert : ::testing::Test {
  ScratchDir dir{"conv"};
  void TearDown() override { release(); }
};

}  // namespace

TEST_F(Convert, BackgroundCoefficientCounts) {
  struct Case {
    int nbk;
    std::string bakgd2;  // the text of "HST  1BAKGD2" afterwards
  };
  // Coefficients 4 to 6, as the old second background record holds them.
  const std::string old2 = "     0.4000E+01     0.5000E+01     0.6000E+01";
  // The first record's three coefficients are joined by the fourth from the old second record. The
  // second record then holds coefficients 5 up to the count, at most 8, with zeros where no old
  // value exists. For a count of 8 that is 5 and 6 from the old record, then two zeros.
  const std::vector<Case> cases = {
      {4, old2},  // four or fewer: the old second record stays
      {5, "   0.500000E+01"},
      {8, "   0.500000E+01   0.600000E+01   0.000000E+00   0.000000E+00"},
      {10, "   0.500000E+01   0.600000E+01   0.000000E+00   0.000000E+00"},  // at most 5-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.nbk);
    char text[80];
    // Three coefficients, then the count right-aligned in three columns, then the flags that the
    // new header record carries over.
    std::snprintf(text, sizeof text, "   0.100000E+01   0.200000E+01   0.300000E+01%3d  Y    1    N", c.nbk);
    auto [out, recs] = converted({{" EXPR  NHST ", "    1"},
                                  {" EXPR  HTYP1", "  PXC "},
                                  {"HST  1BAKGD1", text},
                                  {"HST  1BAKGD2", old2}},
                                 1);
    ASSERT_EQ(recs.size(), 7u);  // + the header, the closing record and the version
    // The version record comes last in file order, after the closing record.
    EXPECT_EQ(recs[6], std::make_pair(std::string("     VERSION"), kvel::fixed("    6", 68)));
    EXPECT_EQ(recs[2].second, kvel::fixed("   0.100000E+01   0.200000E+01   0.300000E+01   0.400000E+01", 68));
    EXPECT_EQ(recs[3].second, kvel::fixed(c.bakgd2, 68));
    char head[40];
    // The new "HST  1BAKGD " record: histogram 1, the count in five columns, then the copied
    // flags.
    std::snprintf(head, sizeof head, "    1%5d    Y    1    N", c.nbk);
    EXPECT_EQ(recs[4], std::make_pair(std::string("HST  1BAKGD "), kvel::fixed(head, 68)));
  }
}

TEST_F(Convert, ConstraintFamiliesLeftAlone) {
  // Hold records whose key column 10 is B or L, and term records of "LEQV PRFO" without its
  // header record, are not changed or moved.
  const Records recs = {{"LEQV HOLDB 1", "  1 1"}, {"LEQV HOLDL 1", "  1 2"}, {"LEQV PRFO  1", "  1 1  1.0"}};
  // Converting from version 4 appends only the version record; no closing record is added.
  auto [out, after] = converted(recs, 4);
  Records want = recs;
  want.push_back({"     VERSION", "    6"});
  EXPECT_EQ(after, padded(want));
  EXPECT_EQ(out, "The EXP file was converted to version 6\n");
}

TEST_F(Convert, VersionOutsideTheStepsChangesNothing) {
  const Records recs = {{"LNCN  1    1", "  1 5"}, {"INST  ICONS ", "  1.5"}};
  // 7 and -1 are outside the steps, and 6 is the current version. Each leaves the records as they
  // were and adds no version record, yet the message is still printed, with the number in a
  // two-column field that -1 fills.
  for (int v : {7, -1, 6}) {
    SCOPED_TRACE(v);
    auto [out, after] = converted(recs, v);
    EXPECT_EQ(out, "The EXP file was converted to version" + std::string(v == -1 ? "-1" : v == 7 ? " 7" : " 6") + "\n");
    EXPECT_EQ(after, padded(recs));
  }
}

TEST_F(Convert, StepsFindingNothingWriteOnlyTheClosingRecord) {
  // A version-0 file without atom types, histograms, constraints or instrument records.
  auto [out, after] = converted({{"      DESCR ", "  Empty"}}, 0);
  EXPECT_EQ(after, padded({{"      DESCR ", "  Empty"},
                           {"ZZZZZZZZZZZZ", "  Last record in the file"},
                           {"     VERSION", "    6"}}));
}

// ---- The compacting copy ----

namespace {

// Records in file order: one sorts before the title key, two are deleted, and one follows the
// closing record.
const Records LIVE = {{"     VERSION", "    6     Thu Jan  1 00:00:00 2026"},
                      {"      DESCR ", "  Compaction test"},
                      {"LNCN  1    1", "  1  5"},
                      {"       AAAAA", "  sorts before the title: not copied"},
                      {" EXPR  NHST ", "    0"},
                      DEL,
                      {"ZZZZZZZZZZZZ", "  Last EXP file record"},
                      DEL,
                      {" EXPR NPHAS ", "    1"}};

// The copy: the version record (the old one's text), then the title and the rest in key order.
const Records COMPACT = {{"     VERSION", "    6     Thu Jan  1 00:00:00 2026"},
                         {"      DESCR ", "  Compaction test"},
                         {" EXPR  NHST ", "    0"},
                         {" EXPR NPHAS ", "    1"},
                         {"LNCN  1    1", "  1  5"},
                         {"ZZZZZZZZZZZZ", "  Last EXP file record"}};

// STOPPED is set when copyexp ends the run. UNIT is the unit opnexp chose.
struct Copy {
  std::string out;
  bool stopped = false;
  int unit = 0;
};

Copy compact(std::string_view status) {
  Copy c;
  int u = 0, ierr = 0;
  // Opens FOO.EXP shared and kept, and the chosen unit number comes back in U.
  opnexp("SHARED", "KEEP", "FOO.EXP", u, ierr);
  EXPECT_EQ(ierr, 0);
  testing::internal::CaptureStdout();
  try {
    // STATUS decides what becomes of the old file. KEEP leaves it as a numbered backup and DELETE
    // keeps none, as the tests below expect.
    copyexp(u, status);
  } catch (const StopRun&) {
    c.stopped = true;
  }
  c.out = testing::internal::GetCapturedStdout();
  c.unit = u;
  // Units are released before the caller reads the files.
  release();
  return c;
}

}  // namespace

TEST_F(Convert, CompactionKeepsLiveRecordsAndTheOldFileAsBackup) {
  writeexp("FOO.EXP", LIVE);
  // The file's bytes before the copy; the backup must match them exactly.
  const std::string before = readfile("FOO.EXP");
  Copy c = compact("KEEP");
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(c.out, "");
  EXPECT_EQ(readfile("FOO.O01"), before);
  EXPECT_EQ(readfile("FOO.EXP"), expbytes(COMPACT));
  EXPECT_FALSE(kvel::test::exists("FOO.NEW"));
}

// The run's lock follows the experiment into its compacted copy; the backup is let go.
TEST_F(Convert, CompactionKeepsTheRunsLockOnTheFileInPlace) {
  writeexp("FOO.EXP", LIVE);
  // A child process opens the file itself and asks for an exclusive lock without waiting. It exits
  // with 1 only when the open succeeds and the lock is refused, so a missing file counts as not
  // locked.
  auto lockedbyother = [](const char* name) {  // whether another process is refused the lock
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(name, O_RDONLY);
      _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) != 0 ? 1 : 0);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) && WEXITSTATUS(st) == 1;
  };
  // Takes the run's lock before the copy.
  ASSERT_EQ(lockfile("FOO.EXP", true), 0);  // as the run start takes it
  Copy c = compact("KEEP");
  ASSERT_FALSE(c.stopped) << c.out;
  // After the copy, FOO.EXP, now the compacted file, is still locked, while the backup is not.
  EXPECT_TRUE(lockedbyother("FOO.EXP"));
  EXPECT_FALSE(lockedbyother("FOO.O01"));
}

TEST_F(Convert, CompactionReopensAndConvertsAnOldVersion) {
  Records old = {{"     VERSION", "    5"}, {"      DESCR ", "  Old"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}};
  writeexp("FOO.EXP", old);
  int u = 0, ierr = 0;
  testing::internal::CaptureStdout();
  opnexp("READ", "KEEP", "FOO.EXP", u, ierr);  // read mode keeps the old version
  // The copy converts the version-5 file, printing the message, and reopens the result on the same
  // unit U.
  copyexp(u, "KEEP");
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("The EXP file was converted to version 6\n"), std::string::npos);
  // The held unit is the reopened copy.
  std::string text(68, ' ');
  EXPECT_EQ(readexp(u, "     VERSION", text), 0);
  EXPECT_EQ(text.substr(0, 5), "    6");
  release();
  // The backup holds the version-5 bytes unchanged.
  EXPECT_EQ(readfile("FOO.O01"), expbytes(old));
}

TEST_F(Convert, BackupNumbers) {
  struct Case {
    std::vector<std::string> present;
    std::string next;
  };
  // Backup numbers are two hexadecimal digits after ".O", one above the highest present. So O02 is
  // skipped when O01 and O03 exist, O09 is followed by O0A, and OFE by OFF.
  const std::vector<Case> cases = {
      {{"FOO.O01", "FOO.O03"}, "FOO.O04"},  // one above the highest, not the first free
      {{"FOO.O09"}, "FOO.O0A"},
      {{"FOO.O1F", "FOO.OFE"}, "FOO.OFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next);
    std::system("rm -f FOO.*");
    for (const auto& f : c.present) writefile(f, "old backup");
    writeexp("FOO.EXP", LIVE);
    Copy r = compact("KEEP");
    EXPECT_FALSE(r.stopped);
    // The new backup is the LIVE file as it was, and older backups are not touched.
    EXPECT_EQ(readfile(c.next), expbytes(LIVE));
    for (const auto& f : c.present) EXPECT_EQ(readfile(f), "old backup");
    EXPECT_EQ(readfile("FOO.EXP"), expbytes(COMPACT));
  }
}

TEST_F(Convert, CompactionRefusalsLeaveTheFileInPlace) {
  struct Case {
    const char* name;
    Records recs;
    std::vector<std::string> present;
    std::string status;
    std::string out;
  };
  // Index 6 of LIVE is the closing record, and a deleted record takes its place here.
  Records open = LIVE;
  open[6] = DEL;  // no closing record
  // Without a closing record the copy fails on its work unit; with OFF present no backup number is
  // left. In both cases the run stops before FOO.EXP is replaced.
  const std::vector<Case> cases = {
      {"no closing record", open, {}, "KEEP",
       " **** FATAL ERROR - copy of experiment file failed ****\n Runtime error number   1 on unit 11\n"},
      {"last backup number used", LIVE, {"FOO.OFF"}, "KEEP",
       " *** ERROR - backup FOO.OFF exists: no backup number is left; remove old backups of FOO.EXP\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system("rm -f FOO.*");
    for (const auto& f : c.present) writefile(f, "old backup");
    writeexp("FOO.EXP", c.recs);
    const std::string before = readfile("FOO.EXP");
    Copy r = compact(c.status);
    EXPECT_TRUE(r.stopped);
    EXPECT_EQ(r.out, c.out);
    // The experiment file is byte for byte as before, and neither a FOO.NEW nor a first backup
    // exists.
    EXPECT_EQ(readfile("FOO.EXP"), before);
    EXPECT_FALSE(kvel::test::exists("FOO.NEW"));
    EXPECT_FALSE(kvel::test::exists("FOO.O01"));
  }
}

TEST_F(Convert, CompactionWithDeleteKeepsNoBackup) {
  writeexp("FOO.EXP", LIVE);
  // With DELETE, no FOO.O01 backup appears and the compacted file takes the old one's place.
  Copy c = compact("DELETE");
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(readfile("FOO.EXP"), expbytes(COMPACT));
  EXPECT_FALSE(kvel::test::exists("FOO.O01"));
  EXPECT_FALSE(kvel::test::exists("FOO.NEW"));
}

// A work copy an interrupted compaction left is cleared, never merged; a user's own FOO.NEW
// is none of the run's and stays as it is.
TEST_F(Convert, LeftoverWorkCopyIsNotMerged) {
  // A stale work file from an interrupted compaction; none of its records may reach FOO.EXP.
  writeexp("FOO.EXP.tmp-99999", {{"HST  9JUNK  ", "  from an interrupted run"}, {"ZZZZZZZZZZZZ", "  stale"}});
  writefile("FOO.NEW", "a user's own file\n");
  writeexp("FOO.EXP", LIVE);
  Copy c = compact("KEEP");
  EXPECT_FALSE(c.stopped);
  EXPECT_EQ(readfile("FOO.EXP"), expbytes(COMPACT));
  EXPECT_EQ(readfile("FOO.NEW"), "a user's own file\n");
  // No temporary files are expected afterwards, the stale one included.
  EXPECT_EQ(kvel::test::tempfiles(), "");
}

// ---- Reformatting ----

TEST_F(Convert, ReformattingByRecordForm) {
  // An 80-column record: "KEYn" at column 1 and "text " with n in three digits at column 13. For
  // n=7 that is "text 007", which is 1007 without its first digit.
  auto rec80 = [](int n) {
    std::string r(80, ' ');
    std::string k = "KEY" + std::to_string(n);
    r.replace(0, k.size(), k);
    r.replace(12, 8, "text " + std::to_string(1000 + n).substr(1));
    return r;
  };
  // Records written back to back with no line ends, 80 bytes each.
  auto binary = [&](int n) {
    std::string b;
    for (int i = 1; i <= n; ++i) b += rec80(i);
    return b;
  };
  // Records each ended by "\r\n", 82 bytes each, the form the reformatting writes.
  auto keyed = [&](int n) {
    std::string b;
    for (int i = 1; i <= n; ++i) b += rec80(i) + "\r\n";
    return b;
  };
  const std::string BIN = " File is apparently unix direct access format\n";
  const std::string SEQ = " File is apparently sequential access format\n";
  struct Case {
    const char* name;
    std::string file;
    std::string kind;
    std::string exp;
  };
  // The size alone does not decide the form. 1600 bytes fit only 80-byte records and 1640 only
  // 82-byte records, while the two 3280-byte files, 40 records of 82 or 41 of 80, are still told
  // apart. Text lines are fitted to records: short ones padded, "\n" and "\r\n" both ending a
  // line, and an overlong line cut to 80 columns. An empty file is reported as direct access and
  // stays empty.
  const std::vector<Case> cases = {
      {"1600 bytes: 20 binary records", binary(20), BIN, keyed(20)},
      {"1640 bytes: 82-byte records read as lines", keyed(20), SEQ, keyed(20)},
      {"3280 bytes of 82-byte records", keyed(40), SEQ, keyed(40)},
      {"3280 bytes of 80-byte records", binary(41), BIN, keyed(41)},
      {"text lines", "KEY1        short\nKEY2\r\n" + rec80(3) + "overflow\n", SEQ,
       kvel::test::exprecord("KEY1", "short") + kvel::test::exprecord("KEY2", "") + rec80(3) + "\r\n"},
      {"empty file", "", BIN, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::system("rm -f FOO.*");
    writefile("FOO.EXP", c.file);
    int iflag = -1;
    testing::internal::CaptureStdout();
    // The name is blank-padded to 255 columns, and IFLAG 0 means success.
    copyda(kvel::fixed("FOO", 255), 3, iflag);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(iflag, 0);
    EXPECT_EQ(out, "\n File FOO.EXP Renamed to FOO.CRP\n\n" + c.kind +
                       " conversion to DOS direct access attempted\n Conversion complete\n");
    // The original is kept as FOO.CRP, byte for byte.
    EXPECT_EQ(readfile("FOO.CRP"), c.file);
    EXPECT_EQ(readfile("FOO.EXP"), c.exp);
  }
}

TEST_F(Convert, ReformattingAMissingFileCreatesNothing) {
  int iflag = 0;
  testing::internal::CaptureStdout();
  copyda("FOO", 3, iflag);
  std::string out = testing::internal::GetCapturedStdout();
  // For a missing file IFLAG is nonzero and the rename message still prints, but neither file is
  // created.
  EXPECT_NE(iflag, 0);
  EXPECT_EQ(out, "\n File FOO.EXP Renamed to FOO.CRP\n\n");
  EXPECT_FALSE(kvel::test::exists("FOO.EXP"));
  EXPECT_FALSE(kvel::test::exists("FOO.CRP"));
}
