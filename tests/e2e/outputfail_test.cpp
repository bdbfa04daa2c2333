// Plot and listing output that cannot be written: the example conversion of DIFCON with its
// hardcopy file or the listing on a full device (/dev/full) stops
// naming the file and the system's reason instead of ending successfully; a listing file the
// user cannot write is refused at the run start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/support.hpp"

namespace kvel::test {
namespace {

const std::string SUCCESS = "STOP DIFCON run ended successfully statement executed\n";

void example() {
  const std::string ex = kvel::test::sourcedir() + "/examples/";
  for (const char* f : {"CAD4DEMO.DAT", "CAD4.PRM", "CAD4DEMO.ANS"}) writefile(f, readfile(ex + f));
}

// The example conversion, as a user that file permissions apply to when RESTRICTED.
RunResult demo(bool restricted = false) {
  const std::string answers = readfile("CAD4DEMO.ANS");
  if (restricted) return runrestricted(program("DIFCON"), {"CAD4DEMO"}, answers, {"DISPLAY="});
  return run(program("DIFCON"), {"CAD4DEMO"}, answers, {"DISPLAY="});
}

TEST(OutputFail, HardcopyAndListingOnAFullDeviceStopNamingTheFile) {
  if (!kvel::test::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct Case {
    const char* file;
    std::string message;
  } cases[] = {
      {"CAD4DEMO.PS", " *** ERROR - cannot write the plot file CAD4DEMO.PS: No space left on device\n"},
      {"CAD4DEMO.LST", " *** ERROR - cannot write the listing file CAD4DEMO.LST: No space left on device\n"},
  };
  {
    // The example as it runs with every file on disk.
    ScratchDir dir("outfail");
    example();
    RunResult r = demo();
    ASSERT_EQ(r.err, SUCCESS) << r.out;
    ASSERT_TRUE(kvel::test::exists("CAD4DEMO.PS"));
    ASSERT_TRUE(kvel::test::exists("CAD4DEMO.S01"));
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ScratchDir dir("outfail");
    example();
    ASSERT_EQ(symlink("/dev/full", c.file), 0);
    RunResult r = demo();
    EXPECT_TRUE(failurestatus(r.status));
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("ERROR", r.out.find(c.message) + c.message.size()), std::string::npos) << "one message only:\n" << r.out;
    // The run stopped there: the plots come before the reflection file.
    EXPECT_FALSE(kvel::test::exists("CAD4DEMO.S01"));
  }
}

TEST(OutputFail, ListingTheUserCannotWriteIsRefusedAtTheStart) {
  if (!permissionscount()) GTEST_SKIP() << whynopermissions();
  ScratchDir dir("outfail");
  example();
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  writefile("CAD4DEMO.LST", "an old listing\n");
  ASSERT_EQ(chmod("CAD4DEMO.LST", 0444), 0);
  RunResult r = demo(true);
  EXPECT_TRUE(failurestatus(r.status));
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find(" *** ERROR - The listing file CAD4DEMO.LST cannot be opened: Permission denied\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("Program DIFCON"), std::string::npos) << "stopped before the banner:\n" << r.out;
  EXPECT_EQ(readfile("CAD4DEMO.LST"), "an old listing\n");
}

}  // namespace
}  // namespace kvel::test
