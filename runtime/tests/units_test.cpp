#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::readfile;
using kvel::test::ScratchDir;
using kvel::test::writefile;

namespace {

OpenArgs args(const std::string& file, const char* status) {
  OpenArgs a;
  a.file = file;
  a.status = status;
  return a;
}

OpenArgs direct(const std::string& file, const char* status, int recl) {
  OpenArgs a = args(file, status);
  a.access = Access::Direct;
  a.form = Form::Unformatted;
  a.recl = recl;
  return a;
}

}  // namespace

TEST(Units, OpenStatuses) {
  ScratchDir dir("units");
  const std::string f = dir.file("a.txt");
  EXPECT_EQ(openunit(20, args(f, "OLD")), ENOENT);
  EXPECT_FALSE(unitopen(20));

  ASSERT_EQ(openunit(20, args(f, "NEW")), 0);
  EXPECT_TRUE(unitopen(20));
  EXPECT_EQ(unitfile(20), f);
  EXPECT_EQ(writeline(20, "one"), 0);
  EXPECT_EQ(closeunit(20), 0);
  EXPECT_FALSE(unitopen(20));
  EXPECT_EQ(unitfile(20), "");

  EXPECT_EQ(openunit(20, args(f, "NEW")), EEXIST);
  // NEW never goes through a link, even one that leads to no file.
  ASSERT_EQ(::symlink(dir.file("target").c_str(), dir.file("link").c_str()), 0);
  EXPECT_EQ(openunit(20, args(dir.file("link"), "NEW")), EEXIST);
  EXPECT_FALSE(fileexists(dir.file("target")));
  // UNKNOWN opens an existing file as it is, and creates a missing one.
  ASSERT_EQ(openunit(20, args(f + "   ", "unknown")), 0);  // trailing blanks of a name dropped
  std::string line;
  EXPECT_EQ(readline(20, line), 0);
  EXPECT_EQ(line, "one");
  closeunit(20);
  ASSERT_EQ(openunit(21, args(dir.file("b.txt"), "UNKNOWN")), 0);
  EXPECT_TRUE(fileexists(dir.file("b.txt")));
  closeunit(21);
  // REPLACE empties an existing file.
  ASSERT_EQ(openunit(20, args(f, "REPLACE")), 0);
  closeunit(20);
  EXPECT_EQ(filesize(f), 0);
  EXPECT_EQ(filesize(dir.file("none")), -1);
  EXPECT_FALSE(fileexists(dir.file("none")));

  // Opening an open unit closes it first.
  ASSERT_EQ(openunit(20, args(f, "OLD")), 0);
  ASSERT_EQ(openunit(20, args(dir.file("b.txt"), "OLD")), 0);
  EXPECT_EQ(unitfile(20), dir.file("b.txt"));
  closeunit(20);
  EXPECT_EQ(closeunit(20), 0);  // not open: nothing happens
}

TEST(Units, ScratchFileLivesInTmpdirUntilClosed) {
  ScratchDir dir("scratch");
  const char* old = std::getenv("TMPDIR");
  std::string saved = old ? old : "";
  setenv("TMPDIR", dir.path().c_str(), 1);
  ASSERT_EQ(openunit(22, args("", "SCRATCH")), 0);
  std::string name = unitfile(22);
  EXPECT_EQ(name.rfind(dir.path() + "/", 0), 0u) << name;
  EXPECT_TRUE(fileexists(name));
  EXPECT_EQ(writeline(22, "temp"), 0);
  EXPECT_EQ(rewindunit(22), 0);
  std::string line;
  EXPECT_EQ(readline(22, line), 0);
  EXPECT_EQ(line, "temp");
  closeunit(22);
  EXPECT_FALSE(fileexists(name));
  if (old) setenv("TMPDIR", saved.c_str(), 1);
  else unsetenv("TMPDIR");
}

TEST(Units, SequentialLinesAppendAndEndOfFile) {
  ScratchDir dir("seq");
  const std::string f = dir.file("s.txt");
  writefile(f, "first\nsecond\r\nlast");
  ASSERT_EQ(openunit(23, args(f, "OLD")), 0);
  std::string line = "junk";
  EXPECT_EQ(readline(23, line), 0);
  EXPECT_EQ(line, "first");
  EXPECT_TRUE(lineended(23));
  EXPECT_EQ(readline(23, line), 0);
  EXPECT_EQ(line, "second\r");  // the CR is kept
  EXPECT_EQ(readline(23, line), 0);
  EXPECT_EQ(line, "last");  // a last line without its line end
  EXPECT_FALSE(lineended(23));
  EXPECT_LT(readline(23, line), 0);
  EXPECT_LT(readline(23, line), 0);
  EXPECT_EQ(rewindunit(23), 0);
  EXPECT_EQ(readline(23, line), 0);
  EXPECT_EQ(line, "first");
  closeunit(23);

  writefile(f, "a\n");
  OpenArgs a = args(f, "OLD");
  a.append = true;
  ASSERT_EQ(openunit(23, a), 0);
  EXPECT_EQ(writeline(23, "b"), 0);
  EXPECT_EQ(writetext(23, "c"), 0);
  EXPECT_EQ(writeline(23, "d"), 0);
  closeunit(23);
  EXPECT_EQ(readfile(f), "a\nb\ncd\n");

  // Reading after writing on one unit.
  ASSERT_EQ(openunit(23, args(f, "OLD")), 0);
  EXPECT_EQ(readline(23, line), 0);
  EXPECT_EQ(writeline(23, "X"), 0);  // overwrites "b"
  EXPECT_EQ(readline(23, line), 0);
  EXPECT_EQ(line, "cd");
  closeunit(23);
  EXPECT_EQ(readfile(f), "a\nX\ncd\n");

  EXPECT_NE(readline(24, line), 0);  // not open
  EXPECT_NE(writeline(24, "x"), 0);
}

// Every line keeps at most LINEKEPT columns and skips the rest; a line beyond LINEMAX columns
// (a CR before its line end not counted) stops the read with IOLONG, naming file and line.
// The same through a regular file (read ahead in blocks) and a FIFO (read a byte at a time).
TEST(Units, LongLinesAreCutAndOverlongOnesRefused) {
  const std::string kept(LINEKEPT, 'k');
  const std::string longest = std::string(LINEMAX - 1, 'm') + "z";
  const std::string mkept(LINEKEPT, 'm');
  const std::string text = "short\n" + kept + "\n" + kept + "beyond the kept columns\n" + longest + "\n" +
                           longest + "\r\n" + "after\n" + longest + "!" + "\n" + "never read\n";
  for (bool fifo : {false, true}) {
    SCOPED_TRACE(fifo ? "FIFO" : "regular file");
    ScratchDir dir("long");
    const std::string f = dir.file("long.txt");
    std::thread writer;
    if (fifo) {
      ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0);
      writer = std::thread([&] {
        int fd = ::open(f.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < text.size()) {
          ssize_t n = ::write(fd, text.data() + done, text.size() - done);
          if (n <= 0) break;
          done += static_cast<std::size_t>(n);
        }
        if (fd >= 0) ::close(fd);
      });
    } else {
      writefile(f, text);
    }
    OpenArgs a = args(f, "OLD");
    a.readonly = true;
    ASSERT_EQ(openunit(25, a), 0);
    std::string line;
    const struct {
      int status;
      std::string line;
    } expected[] = {{0, "short"}, {0, kept}, {0, kept}, {0, mkept}, {0, mkept}, {0, "after"}, {IOLONG, mkept}};
    for (const auto& e : expected) {
      EXPECT_EQ(readline(25, line), e.status) << linesread(25);
      EXPECT_EQ(line.substr(0, 16), e.line.substr(0, 16)) << linesread(25);
      EXPECT_EQ(line.size(), e.line.size()) << linesread(25);
    }
    EXPECT_EQ(linesread(25), 7);
    EXPECT_EQ(readfault(25, IOLONG), "Line 7 of " + f + " is longer than 65536 characters");
    closeunit(25);
    if (writer.joinable()) writer.join();
  }
}

// No input makes a read go on for ever or grow: an endless line ends at LINEMAX, a read error
// is returned each time it is met.
TEST(Units, EndlessLineAndReadErrorEnd) {
  OpenArgs a = args("/dev/zero", "OLD");
  a.readonly = true;
  ASSERT_EQ(openunit(26, a), 0);
  std::string line;
  EXPECT_EQ(readline(26, line), IOLONG);
  EXPECT_EQ(line.size(), LINEKEPT);
  EXPECT_EQ(readline(26, line), IOLONG);
  EXPECT_LE(line.capacity(), 2 * LINEKEPT);
  closeunit(26);

  // Reading /proc/self/mem at offset 0 (no page mapped there) fails with EIO.
  if (access("/proc/self/mem", R_OK) != 0) GTEST_SKIP() << "no /proc/self/mem to fail a read (no /proc mounted)";
  a = args("/proc/self/mem", "OLD");
  a.readonly = true;
  ASSERT_EQ(openunit(26, a), 0);
  for (int i = 0; i < 2; ++i) {
    int st = readline(26, line);
    EXPECT_GT(st, 0);
    EXPECT_NE(st, IOLONG);
    EXPECT_EQ(readfault(26, st), "Line " + std::to_string(i + 1) + " of /proc/self/mem cannot be read: " + std::strerror(st));
  }
  closeunit(26);
  // A record that cannot be read is an error too, not the end of the file.
  a = direct("/proc/self/mem", "OLD", 82);
  a.readonly = true;
  ASSERT_EQ(openunit(26, a), 0);
  char rec[82];
  EXPECT_EQ(readrec(26, 1, rec), EIO);
  closeunit(26);
}

// A write that fails at the end of a direct-access file (the file-size limit of this process,
// lowered for the write, standing for a full device) leaves the file cut back to whole
// records, whichever step sends the bytes out.
TEST(Units, FailedDirectWriteLeavesWholeRecords) {
  struct Case {
    const char* what;
    int (*write)(int unit, const char* rec);  // the third record's write, with its write-out
  } cases[] = {
      {"writerec", [](int unit, const char* rec) { return writerec(unit, 3, rec); }},
      {"putrec and flushunit",
       [](int unit, const char* rec) {
         const int st = putrec(unit, 3, rec);
         return st != 0 ? st : flushunit(unit, true);
       }},
      {"putrec and closeunit",
       [](int unit, const char* rec) {
         const int st = putrec(unit, 3, rec);
         return st != 0 ? st : closeunit(unit);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir("cut");
    const std::string f = dir.file("d.bin");
    ASSERT_EQ(openunit(27, direct(f, "NEW", 82)), 0);
    const std::string rec(82, 'r');
    ASSERT_EQ(writerec(27, 1, rec.data()), 0);
    ASSERT_EQ(writerec(27, 2, rec.data()), 0);
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto* const handler = signal(SIGXFSZ, SIG_IGN);
    rlimit low = saved;
    low.rlim_cur = 2 * 82 + 78;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &low), 0);
    const int st = c.write(27, rec.data());
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, handler);
    EXPECT_EQ(st, EFBIG);
    EXPECT_EQ(filesize(f), 2 * 82);
    closeunit(27);
    EXPECT_EQ(filesize(f), 2 * 82);
  }
}

TEST(Units, ReadOnlyAndDelete) {
  ScratchDir dir("ro");
  const std::string f = dir.file("r.txt");
  writefile(f, "keep\n");
  OpenArgs a = args(f, "OLD");
  a.readonly = true;
  ASSERT_EQ(openunit(25, a), 0);
  std::string line;
  EXPECT_EQ(readline(25, line), 0);
  EXPECT_NE(writeline(25, "no"), 0);
  closeunit(25);
  EXPECT_EQ(readfile(f), "keep\n");

  ASSERT_EQ(openunit(25, args(f, "OLD")), 0);
  EXPECT_EQ(closeunit(25, true), 0);
  EXPECT_FALSE(fileexists(f));
}

TEST(Units, DirectRecords) {
  ScratchDir dir("dir");
  const std::string f = dir.file("d.bin");
  ASSERT_EQ(openunit(26, direct(f, "NEW", 8)), 0);
  EXPECT_EQ(unitrecl(26), 8);
  EXPECT_EQ(recordcount(26), 0);
  char buf[8];
  std::memcpy(buf, "record1\n", 8);
  EXPECT_EQ(writerec(26, 1, buf), 0);
  std::memcpy(buf, "record3\n", 8);
  EXPECT_EQ(writerec(26, 3, buf), 0);
  EXPECT_EQ(recordcount(26), 3);
  EXPECT_EQ(readrec(26, 3, buf), 0);
  EXPECT_EQ(std::string(buf, 8), "record3\n");
  EXPECT_EQ(readrec(26, 2, buf), 0);  // a record never written reads as zeros
  EXPECT_EQ(std::string(buf, 8), std::string(8, '\0'));
  EXPECT_LT(readrec(26, 4, buf), 0);  // past the end
  EXPECT_LT(readrec(26, 100, buf), 0);
  EXPECT_NE(readrec(26, 0, buf), 0);
  // Rewriting a record in the middle keeps the others.
  std::memcpy(buf, "RECORD1\n", 8);
  EXPECT_EQ(writerec(26, 1, buf), 0);
  closeunit(26);
  EXPECT_EQ(readfile(f), std::string("RECORD1\n") + std::string(8, '\0') + "record3\n");

  // A short last record is an error, not an end of file.
  writefile(f, std::string(12, 'x'));
  ASSERT_EQ(openunit(26, direct(f, "OLD", 8)), 0);
  EXPECT_EQ(recordcount(26), 1);
  EXPECT_EQ(readrec(26, 1, buf), 0);
  EXPECT_GT(readrec(26, 2, buf), 0);
  closeunit(26);
}

// A unit opened for blocks keeps its records until the next one would not fit in UNITBLOCK
// bytes, and sends out only whole records (a kill between two writes cannot cut one); records
// land where their numbers say also when other transfers moved the file between them.
TEST(Units, BlockRecordsGoOutWholeAndLandByTheirNumbers) {
  ScratchDir dir("blk");
  const std::string f = dir.file("b.bin");
  OpenArgs a = direct(f, "REPLACE", 1000);
  a.blocks = true;
  ASSERT_EQ(openunit(26, a), 0);
  std::string rec(1000, ' ');
  const int inblock = static_cast<int>(UNITBLOCK / 1000);
  for (int n = 1; n <= inblock; ++n) {
    rec.replace(0, 8, kvel::fixed(std::to_string(n), 8));
    ASSERT_EQ(putrec(26, n, rec.data()), 0);
  }
  EXPECT_EQ(filesize(f), 0);  // one block, not yet full
  for (int n = inblock + 1; n <= inblock + 2; ++n) ASSERT_EQ(putrec(26, n, rec.data()), 0);
  EXPECT_EQ(filesize(f), 1000LL * inblock);  // the whole records of the first block
  ASSERT_EQ(flushunit(26), 0);
  EXPECT_EQ(filesize(f), 1000LL * (inblock + 2));
  closeunit(26);

  // Out of order, after a read, after a text write: each record at its own place.
  a.recl = 4;
  ASSERT_EQ(openunit(26, a), 0);
  char buf[4];
  ASSERT_EQ(putrec(26, 1, "aaaa"), 0);
  ASSERT_EQ(putrec(26, 2, "bbbb"), 0);
  ASSERT_EQ(putrec(26, 5, "eeee"), 0);
  ASSERT_EQ(readrec(26, 1, buf), 0);
  EXPECT_EQ(std::string(buf, 4), "aaaa");
  ASSERT_EQ(putrec(26, 3, "cccc"), 0);
  ASSERT_EQ(writetext(26, "xy"), 0);  // where record 3 ends
  ASSERT_EQ(putrec(26, 4, "dddd"), 0);
  ASSERT_EQ(putrec(26, 2, "BBBB"), 0);
  closeunit(26);
  EXPECT_EQ(readfile(f), "aaaaBBBBccccddddeeee");
}

TEST(Units, TerminalUnitsArePreconnected) {
  EXPECT_TRUE(unitopen(5));
  EXPECT_TRUE(unitopen(6));
  EXPECT_EQ(unitfile(5), "stdin");
  EXPECT_EQ(unitfile(6), "stdout");
  EXPECT_EQ(openunit(6, args("x", "OLD")), 0);  // a no-op for the terminal
  EXPECT_EQ(closeunit(6), 0);
  EXPECT_TRUE(unitopen(6));
  std::string line;
  EXPECT_NE(readline(6, line), 0);
  EXPECT_NE(writeline(5, "x"), 0);
}

// The lock a run holds on a file, seen from this process and from another one.
TEST(Units, LockHeldAcrossReopenAndRenameAndRefusedToOtherProcesses) {
  ScratchDir dir("lock");
  const std::string f = dir.file("E.EXP"), g = dir.file("F.EXP");
  writefile(f, "x");
  writefile(g, "y");
  // Whether another process can take the lock (0) or not (EWOULDBLOCK). The child takes it on
  // a descriptor of its own: it shares this process's table of locks.
  auto other = [](const std::string& name) {
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(name.c_str(), O_RDONLY);
      _exit(fd < 0 ? 100 : flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : errno);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  };
  EXPECT_EQ(lockfile(dir.file("missing.EXP"), true), ENOENT);
  ASSERT_EQ(lockfile(f, true), 0);
  EXPECT_EQ(lockfile(f, false), 0);  // held already: not a conflict with itself
  EXPECT_EQ(other(f), EWOULDBLOCK);
  EXPECT_EQ(other(g), 0);

  // Closing a unit on the file does not release the lock.
  ASSERT_EQ(openunit(30, args(f, "OLD")), 0);
  closeunit(30);
  EXPECT_EQ(other(f), EWOULDBLOCK);

  // The lock goes with the file under its new name; a new file under the old name is free.
  ASSERT_EQ(std::rename(f.c_str(), g.c_str()), 0);
  EXPECT_EQ(other(g), EWOULDBLOCK);
  EXPECT_EQ(lockfile(g, true), 0);
  writefile(f, "z");
  EXPECT_EQ(other(f), 0);

  unlockfile(g);
  EXPECT_EQ(other(g), 0);
}

// A conversion locks its work copy and renames it over the experiment file: the lock of the
// file it replaced holds a descriptor that no name reaches. unlockall closes it with the rest.
TEST(Units, UnlockAllReleasesEveryLockAndItsDescriptorReplacedFilesIncluded) {
  ScratchDir dir("unlockall");
  const std::string f = dir.file("E.EXP"), work = dir.file("E.NEW");
  writefile(f, "old");
  writefile(work, "new");
  auto openfds = [] {
    int n = 0;
    for (int fd = 0; fd < 4096; ++fd)
      if (fcntl(fd, F_GETFD) != -1) ++n;
    return n;
  };
  // Whether a descriptor of its own takes the lock: flock locks of two opens conflict.
  auto lockable = [](const std::string& name) {
    int fd = open(name.c_str(), O_RDONLY);
    if (fd < 0) return false;
    bool ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
    close(fd);
    return ok;
  };
  const int before = openfds();
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(lockfile(f, true), 0);
    ASSERT_EQ(lockfile(work, true), 0);
    ASSERT_EQ(std::rename(work.c_str(), f.c_str()), 0);
    EXPECT_FALSE(lockable(f));
    unlockall();
    EXPECT_TRUE(lockable(f));
    EXPECT_EQ(openfds(), before) << "round " << round;
    writefile(work, "new");
  }
  unlockall();  // none held: nothing to do
  EXPECT_EQ(openfds(), before);
}

TEST(Units, FileThatCannotBeWrittenIsNotOpenedForWriting) {
  if (geteuid() == 0) GTEST_SKIP() << "root ignores file permissions (the end-to-end tests run this as nobody)";
  ScratchDir dir("rdonly");
  const std::string f = dir.file("r.txt");
  writefile(f, "keep\n");
  ASSERT_EQ(chmod(f.c_str(), 0444), 0);
  EXPECT_EQ(openunit(25, args(f, "OLD")), EACCES);
  EXPECT_FALSE(unitopen(25));
  EXPECT_EQ(lockfile(f, true), EACCES);
  OpenArgs a = args(f, "OLD");
  a.readonly = true;
  EXPECT_EQ(openunit(25, a), 0);
  closeunit(25);
}

TEST(Units, GetunitStartsAt11AndSkipsOpenUnits) {
  kvel::test::ScratchDir dir("unit");
  int u = 5;
  getunit(u);
  EXPECT_EQ(u, 11);
  u = 0;
  getunit(u);
  EXPECT_EQ(u, 11);
  u = 95;
  getunit(u);
  EXPECT_EQ(u, 11);
  OpenArgs a;
  a.file = "x";
  ASSERT_EQ(openunit(30, a), 0);
  a.file = "y";
  ASSERT_EQ(openunit(31, a), 0);
  u = 30;
  getunit(u);
  EXPECT_EQ(u, 32);
  closeall();
}

TEST(Units, FlgchkPrintsStatusAndUnitThenStops) {
  testing::internal::CaptureStdout();
  try {
    flgchk(2, 11);
    FAIL();
  } catch (const StopRun& s) {
    EXPECT_FALSE(s.has_text);
  }
  flushall();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " Runtime error number   2 on unit 11\n");
}

TEST(Units, ReclenCountsFourBytesAWord) { EXPECT_EQ(reclen(36), 144); }
