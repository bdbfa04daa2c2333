// The start of the data step when it cannot be armed: everything it made goes, and nothing it
// did not make is touched.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/units.hpp"
#include "store/datastep.hpp"
#include "store/isam.hpp"
#include "store/run.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::exists;
using kvel::test::readfile;
using kvel::test::writefile;

// A name in the way of a file the start makes exclusively (the record's temporary name, a kept
// reflection file, the work copy) stops it with nothing changed, and is named. Files the run
// did not make stay as they are, and what it made before it found the name goes.
TEST(DataStepStart, NameInTheWayStopsAndLeavesWhatTheRunDidNotMake) {
  const std::string pid = std::to_string(::getpid());
  struct Case {
    std::vector<std::string> planted;  // files that are not the run's
    std::string named;                 // the one said to be in the way
  };
  const std::vector<Case> cases = {
      {{"FOO.S01.before", "FOO.EXP.work"}, "FOO.S01.before"},
      {{"FOO.EXP.step.tmp-" + pid}, "FOO.EXP.step.tmp-" + pid},
      {{"FOO.EXP.work"}, "FOO.EXP.work"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.named);
    kvel::test::ScratchDir dir("stepstart");
    kvel::test::writeexp("FOO.EXP", {{"     VERSION", "    6"}, {"ZZZZZZZZZZZZ", "  Last EXP file record"}});
    int iuexp = 11, ierr = 0;
    opnexp("SHARED", "KEEP", "FOO.EXP", iuexp, ierr);
    ASSERT_EQ(ierr, 0);
    const std::string exp = readfile("FOO.EXP");
    writefile("FOO.S01", "old records");
    for (const std::string& f : c.planted) writefile(f, "not the run's " + f);
    testing::internal::CaptureStdout();
    EXPECT_THROW(DataStep(iuexp, {"FOO.S01"}, " undone"), StopRun);
    flushall();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" " + c.named + " is in the way"), std::string::npos) << out;
    for (const std::string& f : c.planted) EXPECT_EQ(readfile(f), "not the run's " + f);
    EXPECT_EQ(readfile("FOO.S01"), "old records");
    EXPECT_EQ(readfile("FOO.EXP"), exp);
    for (const char* f : {"FOO.EXP.step", "FOO.EXP.work", "FOO.S01.before"})
      if (std::find(c.planted.begin(), c.planted.end(), f) == c.planted.end()) {
        EXPECT_FALSE(exists(f)) << f;
      }
    closeisam(iuexp, "KEEP");
  }
}
