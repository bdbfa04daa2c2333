// The experiment name rules of the command line, the stem of the derived file names, and
// opnexp's unit, modes and version record. The dialogues are tested end to end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>

#include <string>
#include <utility>
#include <vector>

#include "runtime/stop.hpp"
#include "runtime/text.hpp"
#include "runtime/units.hpp"
#include "store/isam.hpp"
#include "store/run.hpp"
#include "tests/support/support.hpp"

using namespace kvel;
using kvel::test::ScratchDir;

namespace {

// Fields start as blanks or -1 so the test can see which ones getexpnam filled. An LEXPNM of zero
// holds no name, so the name comes from the command line.
struct Name {
  std::string expnam = std::string(255, ' ');
  int lexpnm = 0;
  std::string path = std::string(255, ' ');
  int lpth = -1;
  int lscod = -1;
};

// Runs getexpnam on ARGS as the program's command line, then empties the arguments so no later
// test sees them.
Name fromargs(const std::vector<std::string>& args) {
  setargs(args);
  Name n;
  getexpnam("DIFCON", n.expnam, n.lexpnm, n.path, n.lpth, n.lscod);
  setargs(std::vector<std::string>{});
  return n;
}

// Each name is upper-cased and cut where the expected value shows, so "dir/foo.exp" gives
// "DIR/FOO". The third argument plays no part. 255 characters, the full width of EXPNAM, is still
// accepted.
TEST(Getexpnam, CommandLineArgument) {
  const std::pair<std::string, std::string> cases[] = {
      {"foo.exp", "FOO"},     {"FOO", "FOO"},       {"A.EXPB", "A."},     {"x.exp.y", "X.E"},
      {"a.Exp", "A"},         {".exp", ""},         {"foo bar", "FOO"},   {"dir/foo.exp", "DIR/FOO"},
      {std::string(255, 'q'), std::string(255, 'Q')},
  };
  for (const auto& [arg, name] : cases) {
    Name n = fromargs({"prog", arg, "ignored"});
    // The name is written into EXPNAM in place, so its 255-character width must not change.
    EXPECT_EQ(n.expnam.size(), 255u);
    EXPECT_EQ(n.expnam.substr(0, static_cast<std::size_t>(n.lexpnm)), name) << arg;
    EXPECT_EQ(n.lscod, 0) << arg;
  }
}

TEST(Getexpnam, DirectoryOfTheRun) {
  ScratchDir dir("run");
  Name n = fromargs({"prog", "foo"});
  char buf[4096];
  ASSERT_NE(getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(n.path.substr(0, static_cast<std::size_t>(n.lpth)), buf);
  // Past the directory, PATH is all blanks, so its trimmed length equals LPTH.
  EXPECT_EQ(lentrim(n.path), n.lpth);
}

// A 256-character name, an empty one and one with a leading blank each stop the run with an error
// line.
TEST(Getexpnam, RefusedArguments) {
  for (const std::string& arg : {std::string(256, 'q'), std::string(""), std::string(" foo")}) {
    testing::internal::CaptureStdout();
    EXPECT_THROW(fromargs({"prog", arg}), StopRun) << arg.size();
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.substr(0, 13), " *** ERROR - ") << out;
    // The throw skips the clearing inside fromargs, so the arguments are cleared here before the
    // next case.
    setargs(std::vector<std::string>{});
  }
}

// Only the program name is given, so keeping "HELD" shows getexpnam used the name already held.
TEST(Getexpnam, NameHeldBeforeIsKeptWithoutAsking) {
  setargs(std::vector<std::string>{"prog"});
  Name n;
  fassign(n.expnam, "HELD");
  n.lexpnm = 4;
  getexpnam("DIFCON", n.expnam, n.lexpnm, n.path, n.lpth, n.lscod);
  EXPECT_EQ(n.expnam.substr(0, 4), "HELD");
  EXPECT_EQ(n.lexpnm, 4);
  setargs(std::vector<std::string>{});
}

class Opnexp : public testing::Test {
 protected:
  ScratchDir dir{"opn"};
  std::vector<int> held;
  // Units opnexp opened are closed with KEEP so their files stay; closeall then closes the units
  // the test opened itself.
  void TearDown() override {
    for (int u : held) closeisam(u, "KEEP");
    closeall();
  }
};

// The stem runs through the point before the first "EXP", so "B.EXPB.EXP" gives "B.". A name with
// no "EXP", such as "PLAIN", gets a point added.
TEST_F(Opnexp, StemOfDerivedFileNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"FOO.EXP", "FOO."}, {"FOO.EXP.EXP", "FOO."}, {"A..EXP", "A.."}, {"B.EXPB.EXP", "B."}, {"PLAIN", "PLAIN."}};
  int unit = 20;
  for (auto [file, stem] : cases) {
    kvel::test::writefile(file, "");
    OpenArgs a;
    a.file = file;
    a.status = "OLD";
    ASSERT_EQ(openunit(unit, a), 0);
    EXPECT_EQ(expstem(unit), stem) << file;
    closeunit(unit);
  }
}

// Units 11 and 12 are taken by OTHER, and asking from unit 5 is expected to return 13.
TEST_F(Opnexp, OpensOnTheFirstFreeUnitFromTheOneGiven) {
  kvel::test::writeexp("FOO.EXP", {{"     VERSION", "    6"}, {"ZZZZZZZZZZZZ", ""}});
  OpenArgs a;
  a.file = "OTHER";
  ASSERT_EQ(openunit(11, a), 0);
  ASSERT_EQ(openunit(12, a), 0);
  int unit = 5, ierr = -1;
  opnexp("SHARED", "KEEP", "FOO.EXP", unit, ierr);
  held.push_back(unit);
  EXPECT_EQ(ierr, 0);
  EXPECT_EQ(unit, 13);
  EXPECT_TRUE(checkisam(unit));  // the version check loaded it into the store
  EXPECT_EQ(unitrecl(unit), 82);
}

// Error 2 is ENOENT. In SHARED mode a missing file is not created and nothing reaches the store.
TEST_F(Opnexp, MissingFileGivesTheSystemErrorAndWritesNothing) {
  int unit = 11, ierr = 0;
  opnexp("SHARED", "KEEP", "NONE.EXP", unit, ierr);
  EXPECT_EQ(ierr, 2);
  EXPECT_FALSE(kvel::test::exists("NONE.EXP"));
  EXPECT_FALSE(checkisam(unit));
}

TEST_F(Opnexp, NewModeCreatesExclusivelyAndWritesTheVersionRecord) {
  int unit = 11, ierr = -1;
  opnexp("NEW", "KEEP", "NEW.EXP", unit, ierr);
  held.push_back(unit);
  ASSERT_EQ(ierr, 0);
  auto recs = kvel::test::readexprecords("NEW.EXP");
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].first, "     VERSION");
  EXPECT_EQ(recs[0].second.substr(0, 10), "    6     ");

  // A file, or a link, already under the name is not taken over: nothing is written.
  kvel::test::writeexp("OLD.EXP", {{"      DESCR ", "  Kept"}, {"     VERSION", "    6  x"}, {"ZZZZZZZZZZZZ", ""}});
  const std::string before = kvel::test::readfile("OLD.EXP");
  ASSERT_EQ(::symlink("OLD.EXP", "LINK.EXP"), 0);
  // UNIT and IERR are reset before each call, so every result comes from that call alone. The
  // symlink is refused as well.
  for (const char* name : {"OLD.EXP", "LINK.EXP"}) {
    unit = 11;
    ierr = -1;
    opnexp("NEW", "KEEP", name, unit, ierr);
    EXPECT_EQ(ierr, EEXIST) << name;
    EXPECT_FALSE(checkisam(unit)) << name;
    EXPECT_EQ(kvel::test::readfile("OLD.EXP"), before) << name;
  }
}

}  // namespace
